// The failure box's window under Wayland: the seat's input in, its picture out, and the loop run
// inside until it is answered.
#include "platform/wayland/failurebox.h"

#include "platform/linux/loop.h"
#include "platform/linux/messagebox.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/window.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {

// The room while no output has told its size: a common laptop's screen.
constexpr TClientSize DefaultRoom{1280, 800};

// In device pixels at the scale.
TClientSize Room(std::optional<TClientSize> output, TScale scale)
{
    const TClientSize size = output.value_or(DefaultRoom);
    return {scale.ToDevice(size.Width - MessageBoxFrameRoom),
            scale.ToDevice(size.Height - MessageBoxFrameRoom)};
}

// The device pixel a surface-local position in 24.8 fixed point lies in at the scale.
int DevicePixel(std::int32_t fixed, TScale scale)
{
    return static_cast<int>(std::floor(static_cast<double>(fixed) * scale.Factor() / 256.0));
}

// The fewest whole logical pixels whose device pixels hold a length.
int WholeLogical(int device, TScale scale)
{
    int logical = static_cast<int>(std::ceil(device / scale.Factor()));
    while (logical > 0 && scale.ToDevice(logical - 1) >= device)
        --logical;
    while (scale.ToDevice(logical) < device)
        ++logical;
    return logical;
}

class TFailureBox : private TWaylandWindow::TRole {
public:
    TFailureBox(TWaylandConnection& connection, const TWaylandToplevel* parent,
                const TTextFace& face, std::string_view message, bool canContinue, TClientSize room,
                TWaylandScale scale);
    TFailureBox(const TFailureBox&) = delete;
    TFailureBox& operator=(const TFailureBox&) = delete;

    bool Answer(TLinuxWidgetSet& loop);

private:
    TClientSize Configured(int width, int height) override;
    void CloseRequested() override;
    bool Closed() const override { return m_answered; }
    bool Paint(TWaylandSurface& surface) override;
    void PointerMotion(std::int32_t x, std::int32_t y) override;
    void Button(std::uint32_t button, bool pressed, std::int32_t x, std::int32_t y,
                unsigned shift) override;
    void Key(const TAccessibleKey& key, unsigned shift) override;
    bool KeysRepeat() const override { return true; }
    // After each call into the box: the loop looks at m_answered, the next paint at the window.
    void Update(bool changed);
    // The surface's size: the box's in whole logical pixels, since a buffer's size must be a
    // multiple of its integer scale, and a viewport's destination is whole surface pixels.
    int LogicalWidth() const { return WholeLogical(m_box.Width(), m_scale.Scale); }
    int LogicalHeight() const { return WholeLogical(m_box.Height(), m_scale.Scale); }

    TWaylandConnection& m_connection;
    TWaylandScale m_scale;
    TMessageBox m_box;
    bool m_answered{false};
    TWaylandWindow m_window; // last: it calls back into the members above
};

TFailureBox::TFailureBox(TWaylandConnection& connection, const TWaylandToplevel* parent,
                         const TTextFace& face, std::string_view message, bool canContinue,
                         TClientSize room, TWaylandScale scale)
    : m_connection(connection), m_scale(scale),
      m_box(face, message, canContinue, room.Width, room.Height, scale.Scale),
      m_window(connection, *this, program_invocation_short_name)
{
    if (parent)
        m_window.Toplevel().SetParent(*parent);
    m_window.Toplevel().SetFixedSize(LogicalWidth(), LogicalHeight());
    m_window.Show();
}

bool TFailureBox::Answer(TLinuxWidgetSet& loop)
{
    loop.RunModal(m_answered);
    return m_box.Result();
}

void TFailureBox::Update(bool changed)
{
    m_answered = m_box.Answered();
    if (changed)
        m_window.Invalidate();
}

void TFailureBox::PointerMotion(std::int32_t x, std::int32_t y)
{
    Update(m_box.PointerMove(DevicePixel(x, m_scale.Scale), DevicePixel(y, m_scale.Scale)));
}

void TFailureBox::Button(std::uint32_t button, bool pressed, std::int32_t x, std::int32_t y,
                         unsigned)
{
    if (button != BTN_LEFT)
        return;
    const int px = DevicePixel(x, m_scale.Scale), py = DevicePixel(y, m_scale.Scale);
    Update(pressed ? m_box.LeftDown(px, py) : m_box.LeftUp(px, py));
}

void TFailureBox::Key(const TAccessibleKey& key, unsigned shift)
{
    const TBoxKey boxKey = BoxKey(key.Keysym, shift & ssShift);
    Update(key.Pressed ? m_box.KeyDown(boxKey) : m_box.KeyUp(boxKey));
}

// The box keeps its size and scale whatever the compositor asks: it cannot show its text in
// another.
TClientSize TFailureBox::Configured(int, int)
{
    return {LogicalWidth(), LogicalHeight()};
}

void TFailureBox::CloseRequested()
{
    m_box.Close();
    Update(false);
}

bool TFailureBox::Paint(TWaylandSurface& surface)
{
    // Laid out once at its scale: it stays at it on any output.
    if (!surface.Begin(LogicalWidth(), LogicalHeight(), m_scale, m_connection.SystemColors()))
        return false;
    TRaster& raster = surface.Raster();
    // What the whole logical pixels add to the box's own size, in its face colour.
    raster.FillRect({m_box.Width(), 0, raster.Width(), raster.Height()}, clBtnFace);
    raster.FillRect({0, m_box.Height(), m_box.Width(), raster.Height()}, clBtnFace);
    m_box.Paint(raster);
    return true;
}

} // namespace

bool ShowFailureBox(TLinuxWidgetSet& loop, TWaylandConnection& connection,
                    const TWaylandToplevel* parent, std::optional<TClientSize> output,
                    TWaylandScale scale, std::string_view message, bool canContinue)
{
    const TFreeTypeFace face(MessageBoxFontFamily, scale.Scale.ToDevice(MessageBoxFontPixels));
    TFailureBox box(connection, parent, face, message, canContinue, Room(output, scale.Scale),
                    scale);
    return box.Answer(loop);
}
