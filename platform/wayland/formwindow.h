// The window of one form under Wayland: the role of a window (window.h) that shows a form.
//
// Implements:
// - a toplevel titled with the form's caption, app_id "form1" (by which the compositor finds the
//   desktop file and its icon), decorated by the compositor or by libdecor;
// - the configured size obeyed, a side left to the client keeping the form's, a size no buffer
//   can have refused (the last one shown kept), the form's Width and Height following it;
// - widgets at their client coordinates and the face colour in the rest; no place of its own,
//   since a Wayland client cannot place its window;
// - Invalidate as one later paint, at most one per frame of the compositor's;
// - releases of the left, middle and right buttons at the pixel under the pointer, by the shared
//   press rule (platform/linux/pointercapture.h);
// - the close request ending the loop when it closes the main window;
// - while a modal box is up, no clicks and no close, but paints go on; a paint whose handler
//   failed shown by no frame, and painted again once its box is answered;
// - its keys passed to the accessibility bridge, and what the bridge asks of a window
//   (TAccessibleWindow), in the window's own coordinates.
#pragma once

#include "platform/linux/loop.h"
#include "platform/linux/pointercapture.h"
#include "platform/wayland/window.h"

#include <cstdint>
#include <optional>
#include <string>

class TWaylandConnection;

class TWaylandFormWindow : public TLinuxFormWindow, private TWaylandWindow::TRole {
public:
    // Throws Exception when the window cannot be made.
    TWaylandFormWindow(TLinuxWidgetSet& loop, TWaylandConnection& connection, TForm& form,
                       bool isMain);
    ~TWaylandFormWindow() override;
    TWaylandFormWindow(const TWaylandFormWindow&) = delete;
    TWaylandFormWindow& operator=(const TWaylandFormWindow&) = delete;

    void Show() override { m_window.Show(); }
    void Invalidate() override { m_window.Invalidate(); }

    // For the accessibility bridge. A Wayland client learns nothing of where its window is on
    // the screen: the client area's top-left corner stands for the screen's origin.
    std::optional<TPlace> ClientPlace() const override;
    bool Visible() const override { return m_window.FramesShown() && !m_closed; }

    const TWaylandWindow& Window() const { return m_window; }
    // Closed by the compositor's close request, refused while a modal box is up; the main
    // window's close ends the loop.
    bool Closed() const override { return m_closed; }
    void PaintIfDue() override { m_window.PaintIfDue(); }

private:
    TClientSize Configured(int width, int height) override;
    void CloseRequested() override;
    bool Paint(TWaylandSurface& surface) override;
    void FirstFrame() override;
    void Button(std::uint32_t button, bool pressed, std::int32_t x, std::int32_t y,
                unsigned shift) override;
    void PointerLeft() override;
    void Key(const TAccessibleKey& key, unsigned shift) override;
    void Focus(bool active) override { TLinuxFormWindow::Focus(active); }
    // Starts a paint at the form's size, or at the last size shown when no buffer of that one
    // can be made; false when the compositor holds every buffer.
    bool Begin(TWaylandSurface& surface);

    TLinuxWidgetSet& m_loop;
    TWaylandConnection& m_connection;
    bool m_isMain;
    bool m_closed{false};
    TPointerCapture m_capture;
    std::optional<TClientSize> m_shownSize; // of the last frame painted
    TWaylandWindow m_window;                // last: it calls back into the members above
};
