// The failure box's toplevel under Wayland: the seat's input in, its picture out, and the widget
// set's loop run inside until it is answered.
#include "platform/wayland/failurebox.h"

#include "platform/linux/messagebox.h"
#include "platform/wayland/formwindow.h"
#include "platform/wayland/surface.h"
#include "platform/wayland/toplevel.h"
#include "platform/wayland/wayland.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cerrno>

namespace {

// The room while no output has told its size: a common laptop's screen.
constexpr TClientSize DefaultRoom{1280, 800};

TClientSize Room(const TWaylandWidgetSet& widgetSet)
{
    const TClientSize output = widgetSet.OutputSize().value_or(DefaultRoom);
    return {output.Width - MessageBoxFrameRoom, output.Height - MessageBoxFrameRoom};
}

class TFailureBox : public TWaylandOwnWindow, private TWaylandToplevel::TOwner {
public:
    TFailureBox(TWaylandWidgetSet& widgetSet, const TTextFace& face, std::string_view message,
                bool canContinue);
    ~TFailureBox();
    TFailureBox(const TFailureBox&) = delete;
    TFailureBox& operator=(const TFailureBox&) = delete;

    bool Answer();

    wl_surface* Surface() const override { return m_toplevel.Surface(); }
    void PointerMotion(std::int32_t x, std::int32_t y) override;
    void BoxButton(std::uint32_t button, bool pressed, std::int32_t x, std::int32_t y) override;
    void Key(std::uint32_t keysym, bool pressed, unsigned shift) override;
    void PaintIfDue() override;

private:
    TClientSize Configured(int width, int height) override;
    void CloseRequested() override;
    // After each call into the box: the loop looks at m_answered, the next paint at m_due.
    void Update(bool changed);

    TWaylandWidgetSet& m_widgetSet;
    TMessageBox m_box;
    TWaylandToplevel m_toplevel;
    TWaylandSurface m_paint;
    bool m_configured{false};
    bool m_due{true};
    bool m_commitDue{false}; // a configure to be acknowledged by a commit
    bool m_answered{false};
};

TFailureBox::TFailureBox(TWaylandWidgetSet& widgetSet, const TTextFace& face,
                         std::string_view message, bool canContinue)
    : m_widgetSet(widgetSet),
      m_box(face, message, canContinue, Room(widgetSet).Width, Room(widgetSet).Height),
      m_toplevel(widgetSet, *this, program_invocation_short_name),
      m_paint(widgetSet.Shm(), widgetSet.Xbgr())
{
    if (const TWaylandFormWindow* main = widgetSet.MainWindow())
        m_toplevel.SetParent(main->Toplevel());
    m_toplevel.SetFixedSize(m_box.Width(), m_box.Height());
    widgetSet.AddOwnWindow(*this);
    m_toplevel.Map();
}

TFailureBox::~TFailureBox()
{
    m_widgetSet.RemoveOwnWindow(*this);
}

bool TFailureBox::Answer()
{
    m_widgetSet.RunModal(m_answered);
    return m_box.Result();
}

void TFailureBox::Update(bool changed)
{
    m_answered = m_box.Answered();
    if (changed)
        m_due = true;
}

void TFailureBox::PointerMotion(std::int32_t x, std::int32_t y)
{
    Update(m_box.PointerMove(SurfacePixel(x), SurfacePixel(y)));
}

void TFailureBox::BoxButton(std::uint32_t button, bool pressed, std::int32_t x, std::int32_t y)
{
    if (button != BTN_LEFT)
        return;
    const int px = SurfacePixel(x), py = SurfacePixel(y);
    Update(pressed ? m_box.LeftDown(px, py) : m_box.LeftUp(px, py));
}

void TFailureBox::Key(std::uint32_t keysym, bool pressed, unsigned shift)
{
    const TBoxKey key = BoxKey(keysym, shift & ssShift);
    Update(pressed ? m_box.KeyDown(key) : m_box.KeyUp(key));
}

// The box keeps its size whatever the compositor asks: it cannot show its text in another.
TClientSize TFailureBox::Configured(int, int)
{
    m_configured = true;
    m_commitDue = true;
    return {m_box.Width(), m_box.Height()};
}

void TFailureBox::CloseRequested()
{
    m_box.Close();
    Update(false);
}

void TFailureBox::PaintIfDue()
{
    if (!m_configured || m_answered || (!m_due && !m_commitDue))
        return;
    TWaylandSurface::TPut put = TWaylandSurface::TPut::Unchanged;
    if (m_due) {
        if (!m_paint.Begin(m_box.Width(), m_box.Height(), m_widgetSet.SystemColors()))
            return; // painted once the compositor gives a buffer back
        m_box.Paint(m_paint.Raster());
        put = m_paint.Put(Surface());
        m_due = false;
    }
    if (put != TWaylandSurface::TPut::Attached && !m_commitDue)
        return;
    m_commitDue = false;
    wl_surface_commit(Surface());
}

} // namespace

bool ShowFailureBox(TWaylandWidgetSet& widgetSet, std::string_view message, bool canContinue)
{
    const TFreeTypeFace face(MessageBoxFontFamily, MessageBoxFontPixels);
    TFailureBox box(widgetSet, face, message, canContinue);
    return box.Answer();
}
