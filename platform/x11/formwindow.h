// The window of one form on X11.
//
// Implements:
// - a top-level window placed by its outer top-left corner (USPosition, NorthWest gravity)
//   around a client area of the form's size, sizeable, titled with the form's caption
//   (_NET_WM_NAME and WM_NAME), closed through WM_DELETE_WINDOW;
// - the screen's scale (platform/scale.h): the form's place and size in logical pixels, the
//   window's in device pixels, the picture painted by the scale rule; a changed scale resizes
//   the window to the form's size at it and paints it anew;
// - exposes gathered into one damage region (device pixels) and painted once the queue is
//   empty, Invalidate as one later paint of the whole window; no background, since every paint
//   covers the client area;
// - releases of buttons 1 to 3 with signed client coordinates, device points mapped to logical
//   ones, by the shared press rule (platform/linux/pointercapture.h);
// - its destruction by another client taken as a close;
// - keys and focus for the accessibility bridge, and what it asks of a window
//   (TAccessibleWindow).
#pragma once

#include "platform/linux/loop.h"
#include "platform/linux/pointercapture.h"
#include "platform/x11/connection.h"
#include "platform/x11/damage.h"
#include "platform/x11/surface.h"

#include <X11/Xlib.h>

class TX11FormWindow : public TLinuxFormWindow, public TX11EventTarget {
public:
    // Throws Exception when the window cannot be made.
    TX11FormWindow(TLinuxWidgetSet& widgetSet, TX11Connection& connection, TForm& form,
                   bool isMain);
    ~TX11FormWindow() override;
    TX11FormWindow(const TX11FormWindow&) = delete;
    TX11FormWindow& operator=(const TX11FormWindow&) = delete;

    void Show() override;
    void Invalidate() override;

    // In device pixels, as X11's screen coordinates are; Scale says how many a logical one is.
    std::optional<TPlace> ClientPlace() const override;
    TScale Scale() const override { return m_scale; }
    bool Visible() const override { return m_mapped; }

    void HandleEvent(const XEvent& event) override;

    Window Handle() const { return m_window; }
    bool IsMain() const { return m_isMain; }
    // Closed through the window manager, or destroyed; the main window's close ends the loop.
    bool Closed() const override { return m_closed; }
    // Paints the window when it is shown and damaged.
    void PaintIfDue() override;

private:
    void MouseUp(const XButtonEvent& event);
    // The window's size and size hints for the form at the current scale; with `resize`, its size
    // too.
    void SetDeviceGeometry(bool resize);
    // Follows the connection's scale: resized and painted whole when it changed.
    void FollowScale();
    void ProtocolMessage(const XClientMessageEvent& event);
    void Key(const XKeyEvent& event);

    TLinuxWidgetSet& m_widgetSet;
    TX11Connection& m_connection;
    bool m_isMain;
    Display* m_display;
    Window m_window{0};
    GC m_gc{nullptr};
    TX11Surface m_surface;
    TScale m_scale;
    int m_deviceWidth{0}, m_deviceHeight{0}; // the client area as the server last said
    TDamageRegion m_damage;                  // exposed
    bool m_repaint{false};                   // invalidated
    bool m_mapped{false};
    bool m_closed{false};
    bool m_destroyed{false}; // by another client
    bool m_painting{false};
    TPointerCapture m_capture;
    bool m_framesShown{false};
};
