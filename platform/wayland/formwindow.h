// The window of one form under Wayland: a toplevel surface.
//
// Implements: a toplevel (toplevel.h) titled with the form's caption, app_id "form1" (by which
// the compositor finds the desktop file and its icon), decorated by the compositor or by
// libdecor; the configured size obeyed, a side left to the client keeping the form's, a size no
// buffer can have refused (the last one shown kept), the form's Width and Height following it,
// widgets at their client coordinates and the face colour in the rest; no place of its own,
// since a Wayland client cannot place its window; Invalidate as one later paint, at most one per
// frame of the compositor's (frame callbacks); releases of the left, middle and right buttons at
// the pixel under the pointer, releases outside the window only while a left press that began
// inside is held, as a captured mouse on Windows; the close request ends the loop when it closes
// the main window; while a modal box is up, no clicks and no close, but paints go on; a paint
// whose handler failed shown by no frame, and painted again once its box is answered; what the
// accessibility bridge asks of a window (TAccessibleWindow), in the window's own coordinates.
#pragma once

#include "platform/wayland/surface.h"
#include "platform/wayland/toplevel.h"
#include "platform/wayland/wayland.h"
#include "platform/widgetset.h"

#include <cstdint>
#include <optional>
#include <string>

struct wl_callback;
struct wl_surface;

class TWaylandFormWindow : public TFormWindow,
                           public TAccessibleWindow,
                           private TWaylandToplevel::TOwner {
public:
    // Throws Exception when the window cannot be made.
    TWaylandFormWindow(TWaylandWidgetSet& widgetSet, TForm& form, bool isMain);
    ~TWaylandFormWindow() override;
    TWaylandFormWindow(const TWaylandFormWindow&) = delete;
    TWaylandFormWindow& operator=(const TWaylandFormWindow&) = delete;

    void Show() override;
    void Invalidate() override;
    void WidgetStateChanged(std::size_t index) override;

    // For the accessibility bridge. A Wayland client learns nothing of where its window is on
    // the screen: the client area's top-left corner stands for the screen's origin.
    TForm& Form() const override { return m_form; }
    std::string Title() const override;
    std::optional<TPlace> ClientPlace() const override;
    bool Active() const override { return m_active; }
    bool Visible() const override { return m_framesShown && !m_closed; }
    bool Enabled() const override { return !m_widgetSet.Modal(); }
    // The keyboard's focus came or went.
    void Focus(bool active);

    wl_surface* Surface() const { return m_toplevel.Surface(); }
    const TWaylandToplevel& Toplevel() const { return m_toplevel; }
    bool IsMain() const { return m_isMain; }
    // Closed by the compositor's close request, refused while a modal box is up; the main
    // window's close ends the loop.
    bool Closed() const { return m_closed; }
    // Paints when the window is configured, something is due, the last frame has been shown and
    // a buffer is free.
    void PaintIfDue();

    // The seat's pointer, in surface coordinates (24.8 fixed point); `shift` in TShiftState's
    // bits with every button held before the event.
    void PointerButton(std::uint32_t button, bool pressed, std::int32_t x, std::int32_t y,
                       unsigned shift);
    void PointerLeft();

    // Called by the listener.
    void FrameDone();

private:
    void FirstFrame();
    // Starts a paint at the form's size, or at the last size shown when no buffer of that one
    // can be made; false when the compositor holds every buffer.
    bool Begin();
    TClientSize Configured(int width, int height) override;
    void CloseRequested() override;

    TWaylandWidgetSet& m_widgetSet;
    TForm& m_form;
    bool m_isMain;
    TWaylandToplevel m_toplevel;
    wl_callback* m_frameCallback{nullptr};
    TWaylandSurface m_paint;
    bool m_shown{false};
    bool m_configured{false};
    bool m_due{true};
    bool m_commitDue{false}; // a configure to be acknowledged by a commit
    bool m_closed{false};
    bool m_painting{false}; // a failing paint's box paints inside the paint
    bool m_leftHeld{false}; // a left press that began inside, as a capture on Windows
    bool m_framesShown{false};
    bool m_active{false};
    std::optional<TClientSize> m_shownSize; // of the last frame attached
};
