// A form's window: creation, events, painting.
#include "platform/x11/formwindow.h"
#include "platform/x11/xlib.h"

#include "platform/forms.h"
#include "platform/linux/diagnostic.h"
#include "platform/linux/xkbcommon.h"
#include "platform/raster/scaled.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace {

constexpr long EventMask = ExposureMask | StructureNotifyMask | ButtonPressMask |
                           ButtonReleaseMask | KeyPressMask | KeyReleaseMask | FocusChangeMask;

// The state field holds the buttons and keys as they were before the event; the button that was
// just released is up, as Windows reports it.
TShiftState ShiftState(unsigned state, unsigned releasedButton)
{
    constexpr std::array<unsigned, 4> buttonMasks{0, Button1Mask, Button2Mask, Button3Mask};
    if (releasedButton < buttonMasks.size())
        state &= ~buttonMasks[releasedButton];
    TShiftState shift = 0;
    if (state & ShiftMask)
        shift |= ssShift;
    if (state & ControlMask)
        shift |= ssCtrl;
    if (state & Mod1Mask)
        shift |= ssAlt;
    if (state & Button1Mask)
        shift |= ssLeft;
    if (state & Button3Mask)
        shift |= ssRight;
    if (state & Button2Mask)
        shift |= ssMiddle;
    return shift;
}

// The wheel and the extra buttons are none of the form's.
std::optional<TMouseButton> MouseButton(unsigned button)
{
    switch (button) {
    case Button1:
        return TMouseButton::mbLeft;
    case Button2:
        return TMouseButton::mbMiddle;
    case Button3:
        return TMouseButton::mbRight;
    default:
        return std::nullopt;
    }
}

// What a key types, in UTF-8: the keysym's character, whatever the locale (XLookupString knows
// only Latin-1 without one); with Control held, the control character XLookupString made of it.
// xkbcommon is opened at the first key; without it, only what XLookupString gave in ASCII.
std::string KeyText(KeySym keysym, const char* looked, int length)
{
    if (length == 1 && (static_cast<unsigned char>(looked[0]) < 0x20 || looked[0] == 0x7F))
        return std::string(looked, 1);
    if (const std::string& missing = XkbCommonMissing(); !missing.empty()) {
        static bool said = false;
        if (!std::exchange(said, true))
            WriteDiagnosticLine(missing + "; keys type only ASCII");
        std::string ascii;
        for (int i = 0; i < length; ++i)
            if (static_cast<unsigned char>(looked[i]) < 0x80)
                ascii += looked[i];
        return ascii;
    }
    char text[8] = {};
    const int size =
        XkbCommon().keysym_to_utf8(static_cast<xkb_keysym_t>(keysym), text, sizeof text);
    return size > 1 ? std::string(text, static_cast<std::size_t>(size - 1)) : std::string();
}

// The UTF-8 text in Latin-1, the STRING type of WM_NAME; nothing when it does not fit in it.
std::optional<std::string> Utf8ToLatin1(std::string_view text)
{
    std::string latin1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            latin1 += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            latin1 += static_cast<char>((c & 0x03) << 6 | (text[++i] & 0x3F));
        } else {
            return std::nullopt;
        }
    }
    return latin1;
}

} // namespace

TX11FormWindow::TX11FormWindow(TLinuxWidgetSet& widgetSet, TX11Connection& connection, TForm& form,
                               bool isMain)
    : TLinuxFormWindow(widgetSet, form), m_widgetSet(widgetSet), m_connection(connection),
      m_isMain(isMain), m_display(connection.XDisplay()),
      m_surface(m_display, connection.XVisual(), connection.XDepth()), m_scale(connection.Scale())
{
    // The stored place and size are in 96-DPI units, the window's in the screen's pixels.
    const unsigned width = static_cast<unsigned>(std::max(m_scale.ToDevice(form.Width), 1));
    const unsigned height = static_cast<unsigned>(std::max(m_scale.ToDevice(form.Height), 1));
    m_deviceWidth = static_cast<int>(width);
    m_deviceHeight = static_cast<int>(height);
    XSetWindowAttributes attributes{};
    // No background: the server never clears the window, and each paint covers it whole.
    attributes.background_pixmap = None;
    // A larger window keeps what it showed; only the new parts are exposed, as on Windows.
    attributes.bit_gravity = NorthWestGravity;
    attributes.event_mask = EventMask;
    // The program's visual need not be the root's: then the border pixel and colormap must not
    // be copied from it.
    attributes.colormap = connection.XColormap();
    attributes.border_pixel = 0;
    m_window = Xlib().CreateWindow(
        m_display, connection.Root(), m_scale.ToDevice(form.Left), m_scale.ToDevice(form.Top),
        width, height, 0, connection.XDepth(), InputOutput, connection.XVisual(),
        CWBackPixmap | CWBitGravity | CWEventMask | CWColormap | CWBorderPixel, &attributes);
    if (!m_window)
        throw Exception("Cannot create a window");
    connection.AddTarget(m_window, *this);

    connection.SetProgramProperties(m_window);
    SetDeviceGeometry(false);
    const std::string& title = form.Caption;
    // A title in Latin-1 is set as it is; only another one needs Xlib's conversion to compound
    // text, which reads the X locale database.
    if (const std::optional<std::string> latin1 = Utf8ToLatin1(title)) {
        for (const Atom property : {XA_WM_NAME, XA_WM_ICON_NAME})
            Xlib().ChangeProperty(m_display, m_window, property, XA_STRING, 8, PropModeReplace,
                                  reinterpret_cast<const unsigned char*>(latin1->data()),
                                  static_cast<int>(latin1->size()));
    } else {
        XTextProperty text{};
        char* list[] = {const_cast<char*>(title.c_str())};
        if (Xlib().utf8TextListToTextProperty(m_display, list, 1, XStdICCTextStyle, &text) >=
            Success) {
            Xlib().SetWMName(m_display, m_window, &text);
            Xlib().SetWMIconName(m_display, m_window, &text);
            Xlib().Free(text.value);
        }
    }
    const TX11Atoms& atoms = connection.Atoms();
    for (const Atom property : {atoms.NetWmName, atoms.NetWmIconName})
        Xlib().ChangeProperty(m_display, m_window, property, atoms.Utf8String, 8, PropModeReplace,
                              reinterpret_cast<const unsigned char*>(title.data()),
                              static_cast<int>(title.size()));
    Atom protocols[] = {atoms.WmDeleteWindow, atoms.NetWmPing};
    Xlib().SetWMProtocols(m_display, m_window, protocols, 2);
    Xlib().ChangeProperty(m_display, m_window, atoms.NetWmWindowType, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&atoms.NetWmWindowTypeNormal), 1);

    XGCValues values{};
    values.graphics_exposures = False;
    m_gc = Xlib().CreateGC(m_display, m_window, GCGraphicsExposures, &values);
}

void TX11FormWindow::SetDeviceGeometry(bool resize)
{
    const int left = m_scale.ToDevice(m_form.Left), top = m_scale.ToDevice(m_form.Top);
    const int width = std::max(m_scale.ToDevice(m_form.Width), 1);
    const int height = std::max(m_scale.ToDevice(m_form.Height), 1);
    // The frame's outer corner at the form's place, under a window manager that reparents.
    if (XSizeHints* sizeHints = Xlib().AllocSizeHints()) {
        sizeHints->flags = USPosition | USSize | PWinGravity;
        sizeHints->x = left;
        sizeHints->y = top;
        sizeHints->width = width;
        sizeHints->height = height;
        sizeHints->win_gravity = NorthWestGravity;
        Xlib().SetWMNormalHints(m_display, m_window, sizeHints);
        Xlib().Free(sizeHints);
    }
    if (resize)
        Xlib().ResizeWindow(m_display, m_window, static_cast<unsigned>(width),
                            static_cast<unsigned>(height));
}

// The window keeps its place on the screen and its form's logical size: only its device size
// follows the scale. The paint that follows is at the new size, which the window is asked for
// here; the server's answer (ConfigureNotify) then settles the form's size.
void TX11FormWindow::FollowScale()
{
    const TScale scale = m_connection.Scale();
    if (scale == m_scale || m_destroyed)
        return;
    m_scale = scale;
    SetDeviceGeometry(true);
    m_deviceWidth = std::max(m_scale.ToDevice(m_form.Width), 1);
    m_deviceHeight = std::max(m_scale.ToDevice(m_form.Height), 1);
    m_damage.AddAll();
}

TX11FormWindow::~TX11FormWindow()
{
    if (TAccessibilityBridge* bridge = m_widgetSet.Bridge())
        bridge->WindowGone(*this);
    m_connection.RemoveTarget(m_window);
    m_widgetSet.FormWindowGone(*this);
    if (m_gc)
        Xlib().FreeGC(m_display, m_gc);
    if (!m_destroyed)
        Xlib().DestroyWindow(m_display, m_window);
    Xlib().Flush(m_display);
}

void TX11FormWindow::Show()
{
    if (!m_closed)
        Xlib().MapWindow(m_display, m_window);
}

void TX11FormWindow::Invalidate()
{
    // Painted whole, but only what the paint changes goes to the server.
    m_repaint = true;
}

std::optional<TAccessibleWindow::TPlace> TX11FormWindow::ClientPlace() const
{
    if (!m_mapped)
        return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    if (!Xlib().TranslateCoordinates(m_display, m_window, m_connection.Root(), 0, 0, &x, &y,
                                     &child))
        return std::nullopt;
    return TPlace{x, y, m_deviceWidth, m_deviceHeight};
}

void TX11FormWindow::HandleEvent(const XEvent& event)
{
    switch (event.type) {
    case Expose:
        m_damage.Add({event.xexpose.x, event.xexpose.y, event.xexpose.x + event.xexpose.width,
                      event.xexpose.y + event.xexpose.height});
        break;
    case ConfigureNotify:
        // The form's size is its client area's in logical pixels; the server exposes what is new.
        m_deviceWidth = event.xconfigure.width;
        m_deviceHeight = event.xconfigure.height;
        m_form.Width = m_scale.LogicalLength(m_deviceWidth);
        m_form.Height = m_scale.LogicalLength(m_deviceHeight);
        break;
    case DestroyNotify:
        // Destroyed by another client: gone as if closed, and never to be drawn on again.
        m_destroyed = true;
        m_closed = true;
        m_mapped = false;
        break;
    case MapNotify:
        m_mapped = true;
        if (TAccessibilityBridge* bridge = m_widgetSet.Bridge())
            bridge->WindowShown(*this);
        break;
    case UnmapNotify:
        m_mapped = false;
        break;
    case ButtonPress:
        if (const std::optional<TMouseButton> button = MouseButton(event.xbutton.button))
            m_capture.Press(
                *button,
                InsideClient(event.xbutton.x, event.xbutton.y, m_deviceWidth, m_deviceHeight),
                m_widgetSet.Modal());
        break;
    case ButtonRelease:
        MouseUp(event.xbutton);
        break;
    case KeyPress:
    case KeyRelease:
        Key(event.xkey);
        break;
    case FocusIn:
    case FocusOut:
        // Not the pointer's focus, nor the passing grabs of a window manager's key bindings.
        if (event.xfocus.detail != NotifyPointer && event.xfocus.mode != NotifyGrab &&
            event.xfocus.mode != NotifyUngrab)
            Focus(event.type == FocusIn);
        break;
    case ClientMessage:
        ProtocolMessage(event.xclient);
        break;
    }
}

void TX11FormWindow::MouseUp(const XButtonEvent& event)
{
    const std::optional<TMouseButton> button = MouseButton(event.button);
    if (button &&
        m_capture.Release(*button, InsideClient(event.x, event.y, m_deviceWidth, m_deviceHeight),
                          m_widgetSet.Modal()))
        m_form.MouseUp(*button, ShiftState(event.state, event.button), m_scale.ToLogical(event.x),
                       m_scale.ToLogical(event.y));
}

void TX11FormWindow::ProtocolMessage(const XClientMessageEvent& event)
{
    const TX11Atoms& atoms = m_connection.Atoms();
    if (event.message_type != atoms.WmProtocols || event.format != 32)
        return;
    const auto protocol = static_cast<Atom>(event.data.l[0]);
    if (protocol == atoms.NetWmPing) {
        XClientMessageEvent reply = event;
        reply.window = m_connection.Root();
        Xlib().SendEvent(m_display, m_connection.Root(), False,
                         SubstructureNotifyMask | SubstructureRedirectMask,
                         reinterpret_cast<XEvent*>(&reply));
    } else if (protocol == atoms.WmDeleteWindow && !m_widgetSet.Modal()) {
        // As on Windows, where a window under a modal box cannot be closed.
        m_closed = true;
        Xlib().UnmapWindow(m_display, m_window);
    }
}

void TX11FormWindow::Key(const XKeyEvent& event)
{
    TAccessibilityBridge* bridge = m_widgetSet.Bridge();
    if (!bridge)
        return;
    XKeyEvent copy = event;
    char text[32] = {};
    KeySym keysym = NoSymbol;
    const int length = Xlib().LookupString(&copy, text, sizeof text, &keysym, nullptr);
    TAccessibleKey key;
    key.Pressed = event.type == KeyPress;
    key.Keycode = event.keycode;
    key.Keysym = keysym;
    key.Modifiers = event.state;
    key.Time = event.time;
    key.Text = KeyText(keysym, text, length);
    bridge->KeyEvent(*this, key);
}

// A paint whose handler fails runs the failure box's loop inside it, which paints too: this
// window waits until its own paint is over, and is painted whole again if it was resized
// meanwhile, since the parts were worked out for the old size.
void TX11FormWindow::PaintIfDue()
{
    if (!m_painting)
        FollowScale();
    if (m_painting || !m_mapped || (m_damage.Empty() && !m_repaint))
        return;
    const int width = m_deviceWidth, height = m_deviceHeight;
    const std::vector<TRect> exposed = m_damage.Take(width, height);
    if (exposed.empty() && !m_repaint)
        return;
    m_repaint = false;
    m_painting = true;
    try {
        m_surface.Begin(width, height, m_connection.SystemColors());
        TScaledSurface scaled(m_surface, m_scale);
        m_form.PaintWindow(scaled);
    } catch (...) {
        m_painting = false;
        throw;
    }
    m_painting = false;
    if (m_destroyed)
        return;
    m_surface.Put(m_window, m_gc, exposed);
    if (m_deviceWidth != width || m_deviceHeight != height)
        m_damage.AddAll();
    if (!m_framesShown && m_isMain) {
        m_framesShown = true;
        m_widgetSet.MainFrameShown();
    }
}
