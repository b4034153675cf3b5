// The failure box's window: its events in, its picture out, and its own small loop inside the
// widget set's.
#include "platform/x11/failurebox.h"
#include "platform/x11/xlib.h"

#include "platform/linux/messagebox.h"
#include "platform/x11/surface.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <vector>

namespace {

// The windows of the boxes that are up, innermost last, and the error handler from before the
// first. A request on a box's window that reaches the server after another client destroyed it
// fails: that destruction is being handled as Cancel, and is worth no line.
std::vector<Window> BoxWindows;
// The handler that was in place before the first box went up. It is put back when the last box
// goes, and until then gets the errors that are not about a box.
XErrorHandler OtherErrors = nullptr;

// Xlib calls this for a refused request of any window on the connection, so the error's resource
// id is looked up in BoxWindows. A match with a bad window or drawable error is swallowed; the
// rest goes on to the earlier handler, if there was one.
int BoxErrors(Display* display, XErrorEvent* error)
{
    if ((error->error_code == BadWindow || error->error_code == BadDrawable) &&
        std::ranges::find(BoxWindows, error->resourceid) != BoxWindows.end())
        return 0;
    return OtherErrors ? OtherErrors(display, error) : 0;
}

// One box from creation to answer: the constructor lays out the box and maps its window, Answer
// runs the loop, which brings events to HandleEvent, and the destructor takes the window down.
class TFailureBox : public TX11EventTarget {
public:
    TFailureBox(TLinuxWidgetSet& widgetSet, TX11Connection& connection, const TTextFace& face,
                std::string_view message, bool canContinue, Window mainWindow,
                std::optional<TAccessibleWindow::TPlace> mainPlace, TScale scale);
    ~TFailureBox();
    TFailureBox(const TFailureBox&) = delete;
    TFailureBox& operator=(const TFailureBox&) = delete;

    bool Answer();

    void HandleEvent(const XEvent& event) override;

private:
    void Place(Window mainWindow, std::optional<TAccessibleWindow::TPlace> mainPlace);
    void Paint();

    TLinuxWidgetSet& m_widgetSet;
    TX11Connection& m_connection;
    Display* m_display;
    TMessageBox m_box;
    Window m_window{0};    // none once another client has destroyed it
    Window m_boxWindow{0}; // the window the box had, for its errors
    GC m_gc{nullptr};
    TX11Surface m_surface;
    // Set at the first exposure, so that later ones do not pull the keyboard back to the box after
    // the user has moved it elsewhere.
    bool m_focusAsked{false};
    // The flag the modal loop runs on; HandleEvent copies it from the box after each event.
    bool m_answered{false};
};

// The members are built in the order they are declared: m_display comes before m_box and
// m_surface, which use it, and the box is laid out before Place reads its size.
TFailureBox::TFailureBox(TLinuxWidgetSet& widgetSet, TX11Connection& connection,
                         const TTextFace& face, std::string_view message, bool canContinue,
                         Window mainWindow, std::optional<TAccessibleWindow::TPlace> mainPlace,
                         TScale scale)
    : m_widgetSet(widgetSet), m_connection(connection), m_display(connection.XDisplay()),
      m_box(face, message, canContinue,
            DisplayWidth(m_display, connection.Screen()) - scale.ToDevice(MessageBoxFrameRoom),
            DisplayHeight(m_display, connection.Screen()) - scale.ToDevice(MessageBoxFrameRoom),
            scale),
      m_surface(m_display, connection.XVisual(), connection.XDepth())
{
    Place(mainWindow, mainPlace);
}

// The target goes before the window, so no late event reaches an object being torn down. A window
// another client destroyed has left m_window at 0 and is not destroyed a second time.
TFailureBox::~TFailureBox()
{
    if (m_gc)
        Xlib().FreeGC(m_display, m_gc);
    if (m_window) {
        m_connection.RemoveTarget(m_window);
        Xlib().DestroyWindow(m_display, m_window);
    }
    // Every error on the box's requests comes back while its handler is still in place.
    Xlib().Sync(m_display, False);
    // Boxes can nest, so the handler stays until the list is empty; m_boxWindow still holds the id
    // here even when m_window is 0.
    std::erase(BoxWindows, m_boxWindow);
    if (BoxWindows.empty())
        Xlib().SetErrorHandler(OtherErrors);
}

// Centred on the main window while it is shown, else on the screen.
void TFailureBox::Place(Window mainWindow, std::optional<TAccessibleWindow::TPlace> place)
{
    const int width = m_box.Width(), height = m_box.Height();
    const int screenWidth = DisplayWidth(m_display, m_connection.Screen());
    const int screenHeight = DisplayHeight(m_display, m_connection.Screen());
    int centreX = screenWidth / 2, centreY = screenHeight / 2;
    if (place) {
        centreX = place->X + place->Width / 2;
        centreY = place->Y + place->Height / 2;
    }
    // Keeps the box on the screen. With a screen 1920 wide, a box of 400 and a main window at 1800
    // that is 200 wide, the centre is 1900, the wanted left edge 1700 and the limit 1520, so x is
    // 1520. The inner max keeps the upper bound from falling below 0, which std::clamp does not
    // allow; a box larger than the screen starts at 0.
    const int x = std::clamp(centreX - width / 2, 0, std::max(screenWidth - width, 0));
    const int y = std::clamp(centreY - height / 2, 0, std::max(screenHeight - height, 0));

    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.border_pixel = 0;
    attributes.colormap = m_connection.XColormap();
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask;
    m_window =
        Xlib().CreateWindow(m_display, m_connection.Root(), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, m_connection.XDepth(), InputOutput,
                            m_connection.XVisual(),
                            CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &attributes);
    m_boxWindow = m_window;
    // Only the first box saves the old handler. A nested one would save BoxErrors itself, which
    // would then call itself without end.
    if (BoxWindows.empty())
        OtherErrors = Xlib().SetErrorHandler(BoxErrors);
    BoxWindows.push_back(m_window);
    m_connection.AddTarget(m_window, *this);
    m_connection.SetProgramProperties(m_window);

    const TX11Atoms& atoms = m_connection.Atoms();
    const std::string title = ApplicationTitle();
    Xlib().StoreName(m_display, m_window, title.c_str());
    Xlib().ChangeProperty(m_display, m_window, atoms.NetWmName, atoms.Utf8String, 8,
                          PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                          static_cast<int>(title.size()));
    if (place)
        Xlib().SetTransientForHint(m_display, m_window, mainWindow);
    // The ping protocol is not offered, unlike on the form windows, because HandleEvent has no
    // reply for it.
    Atom protocols[] = {atoms.WmDeleteWindow};
    Xlib().SetWMProtocols(m_display, m_window, protocols, 1);
    Xlib().ChangeProperty(m_display, m_window, atoms.NetWmWindowType, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&atoms.NetWmWindowTypeDialog), 1);
    // Written as a property because the window is not mapped yet; once it is, a window manager
    // expects state changes as messages to the root window.
    Xlib().ChangeProperty(m_display, m_window, atoms.NetWmState, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&atoms.NetWmStateModal), 1);
    // Equal minimum and maximum sizes ask the window manager to keep the box at its laid-out size,
    // since HandleEvent does not follow a resize. If the allocation fails, the box is shown
    // without hints.
    if (XSizeHints* hints = Xlib().AllocSizeHints()) {
        hints->flags = USPosition | PMinSize | PMaxSize | PWinGravity;
        hints->x = x;
        hints->y = y;
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
        hints->win_gravity = NorthWestGravity;
        Xlib().SetWMNormalHints(m_display, m_window, hints);
        Xlib().Free(hints);
    }

    XGCValues values{};
    values.graphics_exposures = False;
    m_gc = Xlib().CreateGC(m_display, m_window, GCGraphicsExposures, &values);
    // Mapped last, since a window manager reads the type, state, hints and transient owner when
    // the window asks to be mapped.
    Xlib().MapRaised(m_display, m_window);
}

// Draws the whole box each time, so callers need not track which part changed.
void TFailureBox::Paint()
{
    m_surface.Begin(m_box.Width(), m_box.Height(), m_connection.SystemColors());
    m_box.Paint(m_surface.Raster());
    m_surface.Put(m_window, m_gc, {{0, 0, m_box.Width(), m_box.Height()}});
}

// Each case passes the event to the box and notes in `changed` whether the picture must be drawn
// again; the painting is done once, at the end.
void TFailureBox::HandleEvent(const XEvent& event)
{
    bool changed = false;
    switch (event.type) {
    case Expose:
        // Without a window manager no one else gives the box the keyboard. Only a viewable
        // window can take it, and a window is exposed only once it is viewable: under a
        // reparenting window manager the box is mapped before the frame around it.
        if (!m_focusAsked) {
            m_focusAsked = true;
            Xlib().SetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        }
        // The count is how many Expose events still follow: for three uncovered rectangles it runs
        // 2, 1, 0, and the box is painted once, at the last.
        changed = event.xexpose.count == 0;
        break;
    case DestroyNotify:
        if (event.xdestroywindow.window == m_window) {
            // The target is dropped at once and the id cleared, which also stops the paint below
            // and the destructor from using a window that no longer exists.
            m_connection.RemoveTarget(m_window);
            m_window = 0;
            m_box.Close();
        }
        break;
    case ButtonPress:
        if (event.xbutton.button == Button1)
            changed = m_box.LeftDown(event.xbutton.x, event.xbutton.y);
        break;
    case MotionNotify:
        changed = m_box.PointerMove(event.xmotion.x, event.xmotion.y);
        break;
    case ButtonRelease:
        if (event.xbutton.button == Button1)
            changed = m_box.LeftUp(event.xbutton.x, event.xbutton.y);
        break;
    case KeyPress:
    case KeyRelease: {
        // XLookupString takes a pointer to a non-const event, hence the copy. Only the keysym is
        // wanted, so no text buffer is given.
        XKeyEvent copy = event.xkey;
        KeySym keysym = NoSymbol;
        Xlib().LookupString(&copy, nullptr, 0, &keysym, nullptr);
        const TBoxKey key =
            BoxKey(static_cast<std::uint32_t>(keysym), event.xkey.state & ShiftMask);
        changed = event.type == KeyPress ? m_box.KeyDown(key) : m_box.KeyUp(key);
        break;
    }
    case ClientMessage:
        if (event.xclient.message_type == m_connection.Atoms().WmProtocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == m_connection.Atoms().WmDeleteWindow)
            m_box.Close();
        break;
    }
    // The loop looks at this after each event.
    m_answered = m_box.Answered();
    // An answered box is not painted again, as its window is about to go.
    if (changed && !m_answered && m_window)
        Paint();
}

bool TFailureBox::Answer()
{
    // Returns once HandleEvent has set m_answered, so the result is read only after the box has
    // been answered.
    m_widgetSet.RunModal(m_answered);
    return m_box.Result();
}

} // namespace

bool ShowFailureBox(TLinuxWidgetSet& widgetSet, TX11Connection& connection, Window mainWindow,
                    std::optional<TAccessibleWindow::TPlace> mainPlace, std::string_view message,
                    bool canContinue, TScale scale)
{
    // Declared before the box, so that the face outlives the layout made with it. The result is
    // taken before the box's destructor removes the window.
    const TFreeTypeFace face(MessageBoxFontFamily, scale.ToDevice(MessageBoxFontPixels));
    TFailureBox box(widgetSet, connection, face, message, canContinue, mainWindow, mainPlace,
                    scale);
    return box.Answer();
}
