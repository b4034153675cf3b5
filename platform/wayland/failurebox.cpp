// The failure box's window under Wayland: the seat's input in, its picture out, and the loop run
// inside until it is answered.
#include "platform/wayland/failurebox.h"

#include "platform/linux/loop.h"
#include "platform/linux/messagebox.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/window.h"

#include <linux/input-event-codes.h>

#include <cerrno>

namespace {

// The room while no output has told its size: a common laptop's screen.
constexpr TClientSize DefaultRoom{1280, 800};

TClientSize Room(std::optional<TClientSize> output)
{
    const TClientSize size = output.value_or(DefaultRoom);
    return {size.Width - MessageBoxFrameRoom, size.Height - MessageBoxFrameRoom};
}

class TFailureBox : private TWaylandWindow::TRole {
public:
    TFailureBox(TWaylandConnection& connection, const TWaylandToplevel* parent,
                const TTextFace& face, std::string_view message, bool canContinue,
                TClientSize room);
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

    TWaylandConnection& m_connection;
    TMessageBox m_box;
    bool m_answered{false};
    TWaylandWindow m_window; // last: it calls back into the members above
};

TFailureBox::TFailureBox(TWaylandConnection& connection, const TWaylandToplevel* parent,
                         const TTextFace& face, std::string_view message, bool canContinue,
                         TClientSize room)
    : m_connection(connection), m_box(face, message, canContinue, room.Width, room.Height),
      m_window(connection, *this, program_invocation_short_name)
{
    if (parent)
        m_window.Toplevel().SetParent(*parent);
    m_window.Toplevel().SetFixedSize(m_box.Width(), m_box.Height());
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
    Update(m_box.PointerMove(SurfacePixel(x), SurfacePixel(y)));
}

void TFailureBox::Button(std::uint32_t button, bool pressed, std::int32_t x, std::int32_t y,
                         unsigned)
{
    if (button != BTN_LEFT)
        return;
    const int px = SurfacePixel(x), py = SurfacePixel(y);
    Update(pressed ? m_box.LeftDown(px, py) : m_box.LeftUp(px, py));
}

void TFailureBox::Key(const TAccessibleKey& key, unsigned shift)
{
    const TBoxKey boxKey = BoxKey(key.Keysym, shift & ssShift);
    Update(key.Pressed ? m_box.KeyDown(boxKey) : m_box.KeyUp(boxKey));
}

// The box keeps its size whatever the compositor asks: it cannot show its text in another.
TClientSize TFailureBox::Configured(int, int)
{
    return {m_box.Width(), m_box.Height()};
}

void TFailureBox::CloseRequested()
{
    m_box.Close();
    Update(false);
}

bool TFailureBox::Paint(TWaylandSurface& surface)
{
    if (!surface.Begin(m_box.Width(), m_box.Height(), m_connection.SystemColors()))
        return false;
    m_box.Paint(surface.Raster());
    return true;
}

} // namespace

bool ShowFailureBox(TLinuxWidgetSet& loop, TWaylandConnection& connection,
                    const TWaylandToplevel* parent, std::optional<TClientSize> output,
                    std::string_view message, bool canContinue)
{
    const TFreeTypeFace face(MessageBoxFontFamily, MessageBoxFontPixels);
    TFailureBox box(connection, parent, face, message, canContinue, Room(output));
    return box.Answer(loop);
}
