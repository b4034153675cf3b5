// Xlib and XTest behind the harness's X session.
#include "xsession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// Windows come and go while the harness looks at them; Xlib's default handler would end the
// process on the first BadWindow.
int IgnoreError(Display*, XErrorEvent*)
{
    // The failed request then shows as a zero or null result, or as a status other than Success,
    // which is what the callers test.
    return 0;
}

// Prefers the UTF-8 title and falls back to WM_NAME. The result is empty when the window has
// neither or is already gone.
std::optional<std::string> WindowTitle(Display* display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 4096 bytes of the title are read.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        std::string title(reinterpret_cast<char*>(data), count);
        XFree(data);
        // For a property of another type Xlib reports that type and returns no items, so the older
        // name is tried instead.
        if (type == utf8)
            return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        std::string title(name);
        XFree(name);
        return title;
    }
    return std::nullopt;
}

// The position of a colour mask's lowest bit: 0xFF0000 gives 16. An empty mask gives 0, since
// countr_zero would return the full width of the type, and shifting by that is undefined.
int Shift(unsigned long mask)
{
    return mask ? std::countr_zero(mask) : 0;
}

} // namespace

TXSession::TXSession(const std::string& display)
{
    // The handler is one for the whole process, not for this display alone.
    XSetErrorHandler(IgnoreError);
    m_display = XOpenDisplay(display.c_str());
    if (!m_display)
        throw std::runtime_error("cannot open X display " + display);
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(m_display, &eventBase, &errorBase, &major, &minor)) {
        // A destructor does not run for an object whose constructor throws, so the display has to
        // be closed here.
        XCloseDisplay(m_display);
        throw std::runtime_error("X display " + display + " has no XTest extension");
    }
}

TXSession::~TXSession()
{
    XCloseDisplay(m_display);
}

unsigned long TXSession::Intern(const char* name)
{
    // False lets the server create an atom it does not know yet, so the name need not have been
    // used before.
    return XInternAtom(m_display, name, False);
}

// Looks through the root's children from the top down and, in each, for a window with exactly this
// title. The result pairs that window's own area with the outer area of the top-level window that
// holds it.
std::optional<TTopLevel> TXSession::FindWindow(std::string_view title)
{
    const Window root = DefaultRootWindow(m_display);
    const auto viewable = [&](Window window) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_display, window, &attributes) &&
               attributes.map_state == IsViewable;
    };
    // A window manager's frame holds the window, maybe inside a window of its own.
    const auto titled = [&](Window window, int depth, const auto& self) -> Window {
        // The window itself is tested before its children. A window without a title matches
        // nothing, not even an empty `title`, because an empty optional differs from any string.
        if (WindowTitle(m_display, window) == title)
            return window;
        Window rootReturn, parent, *children = nullptr;
        unsigned int count = 0;
        // Starting from a depth of 2, the search reaches the top-level window, its children and
        // their children. The lambda receives itself as `self`, as it cannot name itself.
        if (depth == 0 || !XQueryTree(m_display, window, &rootReturn, &parent, &children, &count))
            return None;
        std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
        // XQueryTree lists children from bottom to top, so counting down visits the topmost first.
        // The test before the decrement also copes with a count of zero.
        for (unsigned int i = count; i-- > 0;)
            if (viewable(children[i]))
                if (const Window found = self(children[i], depth - 1, self))
                    return found;
        return None;
    };

    Window rootReturn, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, root, &rootReturn, &parent, &children, &count))
        return std::nullopt;
    std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    // Topmost first, as the user sees them.
    for (unsigned int i = count; i-- > 0;) {
        if (!viewable(children[i]))
            continue;
        const Window window = titled(children[i], 2, titled);
        XWindowAttributes own, outer;
        int x = 0, y = 0;
        Window child;
        // The window can disappear between any two of these calls; the search then goes on with
        // the next one. Translating (0, 0) is needed because a window's own x and y are relative
        // to its parent, here possibly a frame.
        if (window == None || !XGetWindowAttributes(m_display, window, &own) ||
            !XGetWindowAttributes(m_display, children[i], &outer) ||
            !XTranslateCoordinates(m_display, window, root, 0, 0, &x, &y, &child))
            continue;
        // X reports a size without the border, while x and y are the border's outer corner. A
        // frame of 300 by 200 with a border of 2 covers 304 by 204.
        const int border = outer.border_width;
        return TTopLevel{window,
                         {x, y, own.width, own.height},
                         {outer.x, outer.y, outer.width + 2 * border, outer.height + 2 * border}};
    }
    return std::nullopt;
}

std::optional<std::vector<TImage>> TXSession::WindowIcons(std::string_view title)
{
    const auto window = FindWindow(title);
    if (!window)
        return std::nullopt;
    return WindowIcons(window->Id);
}

// Three outcomes are kept apart: nothing when the window is gone, an empty list when it has no
// icon property, and an exception when the property is malformed.
std::optional<std::vector<TImage>> TXSession::WindowIcons(unsigned long window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Room for far more than any icon a window carries; more left over is an error below.
    if (XGetWindowProperty(m_display, window, Intern("_NET_WM_ICON"), 0, 1L << 22, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) != Success)
        return std::nullopt; // the window went away meanwhile
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    const std::string name = "the icon property of window " + std::to_string(window);
    if (type == None)
        return std::vector<TImage>{};
    // `after` is the number of bytes left unread; it is not zero when the property is larger than
    // the 4194304 units asked for.
    if (type != XA_CARDINAL || format != 32 || after != 0)
        throw std::runtime_error(name + " is not a list of 32-bit cardinals");
    // Xlib hands 32-bit items over as longs, whatever their size.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    std::vector<TImage> icons;
    for (unsigned long at = 0; at < count;) {
        const unsigned long width = items[at], height = at + 1 < count ? items[at + 1] : 0;
        // A height that is not zero proves that two items were there, so count - at - 2 cannot
        // wrap, and the limit of 1024 keeps the product small. A lone 16 by 16 icon has 258 items:
        // 256 pixels fit exactly, and `at` ends at 258.
        if (width == 0 || height == 0 || width > 1024 || height > 1024 ||
            width * height > count - at - 2)
            throw std::runtime_error(name + " has a bad image at item " + std::to_string(at));
        TImage icon{static_cast<int>(width), static_cast<int>(height), {}};
        for (unsigned long i = 0; i < width * height; ++i)
            icon.Pixels.push_back(static_cast<std::uint32_t>(items[at + 2 + i]));
        icons.push_back(std::move(icon));
        at += 2 + width * height;
    }
    return icons;
}

// The two leaders come from separate properties, and either can be missing; its field then keeps
// its default.
TLeaders TXSession::Leaders(unsigned long window)
{
    TLeaders leaders;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, window, Intern("WM_CLIENT_LEADER"), 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
        if (type == XA_WINDOW && format == 32 && count == 1)
            leaders.ClientLeader = *reinterpret_cast<const unsigned long*>(data);
        XFree(data);
    }
    if (XWMHints* hints = XGetWMHints(m_display, window)) {
        // The hints structure holds a valid group only when this flag is set.
        if (hints->flags & WindowGroupHint)
            leaders.WindowGroup = hints->window_group;
        XFree(hints);
    }
    return leaders;
}

// Reads WM_NAME alone, without the preference for _NET_WM_NAME that WindowTitle has.
std::optional<std::string> TXSession::WmName(unsigned long window)
{
    char* name = nullptr;
    if (!XFetchName(m_display, window, &name) || !name)
        return std::nullopt;
    std::string text(name);
    XFree(name);
    return text;
}

// A manager that follows EWMH names a window of its own in this root property, and that window's
// title is the manager's name. Without the property there is no name to give.
std::optional<std::string> TXSession::WindowManagerName()
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window check = None;
    if (XGetWindowProperty(m_display, DefaultRootWindow(m_display),
                           Intern("_NET_SUPPORTING_WM_CHECK"), 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data) {
        if (type == XA_WINDOW && format == 32 && count == 1)
            check = *reinterpret_cast<const unsigned long*>(data);
        XFree(data);
    }
    if (check == None)
        return std::nullopt;
    return WindowTitle(m_display, check);
}

namespace {

Window ParentOf(Display* display, Window window)
{
    Window root, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return None;
    // Only the parent is wanted, but Xlib allocates the list of children all the same and leaves
    // it to the caller to free.
    if (children)
        XFree(children);
    return parent;
}

} // namespace

// Maps a tiny window and waits for the manager to reparent it, then destroys it and waits until it
// has left the client list. The result is empty on success and says what went wrong otherwise.
// Both waits share one deadline.
std::string TXSession::WindowManagerHandlesWindows(std::chrono::milliseconds timeout)
{
    const Window root = DefaultRootWindow(m_display);
    const Window probe = XCreateSimpleWindow(m_display, root, 0, 0, 1, 1, 0, 0, 0);
    // Openbox can leave events that it read while starting unhandled until another one
    // arrives; a property change on the root, which it watches, is such an arrival.
    const Atom nudge = Intern("FORM1_HARNESS_NUDGE");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto waitFor = [&](const std::function<bool()>& done,
                             const std::function<void()>& again) {
        // Checks `done` about every 20 ms and calls `again` once a second. `done` is tested before
        // the deadline, so it gets one chance even when no time is left.
        for (auto retry = std::chrono::steady_clock::now() + std::chrono::seconds(1);;) {
            if (done())
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return false;
            if (now >= retry) {
                again();
                retry = now + std::chrono::seconds(1);
            }
            // Writing no items over no items still counts as a change and sends the event.
            XChangeProperty(m_display, root, nudge, XA_CARDINAL, 32, PropModeReplace, nullptr, 0);
            XSync(m_display, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    std::string failure;
    XMapWindow(m_display, probe);
    // A map made while the manager was still taking over the screen may have been lost: made
    // again, it reaches the manager as a request.
    if (!waitFor([&] { return ParentOf(m_display, probe) != root; },
                 [&] {
                     // Mapping a window that is already mapped does nothing, so it has to be
                     // unmapped first for a new request to arise.
                     XUnmapWindow(m_display, probe);
                     XMapWindow(m_display, probe);
                 }))
        failure = "it did not frame a window that was mapped";
    XDestroyWindow(m_display, probe);
    // Gone from the manager's list, so that the program's window is the only one it has.
    if (failure.empty() && !waitFor([&] { return !ListsClient(probe); }, [] {}))
        failure = "it framed a window but kept it in its list after it was destroyed";
    // Takes the helper property off the root again, whether or not the waits succeeded.
    XDeleteProperty(m_display, root, nudge);
    XSync(m_display, False);
    return failure;
}

bool TXSession::ListsClient(unsigned long window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), Intern("_NET_CLIENT_LIST"), 0,
                           4096, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return false;
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    if (type != XA_WINDOW || format != 32)
        return false;
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    // Format 32 arrives as an array of longs, so the window id can be searched for directly.
    return std::find(windows, windows + count, window) != windows + count;
}

// Replaces the whole resource string on the root. Programs usually read it when they open the
// display, so it should be set before they start.
void TXSession::SetResources(const std::string& resources)
{
    XChangeProperty(m_display, DefaultRootWindow(m_display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
    XSync(m_display, False);
}

// XSync shows that the server has taken the request. Under a window manager the move itself may
// come later, or to another place.
void TXSession::MoveWindow(unsigned long window, int x, int y)
{
    XMoveWindow(m_display, window, x, y);
    XSync(m_display, False);
}

// Asks the program to close the window, as a title bar's close button does; the program may refuse
// or ask the user first.
void TXSession::SendDeleteWindow(unsigned long window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = Intern("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(Intern("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XSync(m_display, False);
}

// Unlike SendDeleteWindow, this takes the window away without asking its program.
void TXSession::DestroyWindow(unsigned long window)
{
    XDestroyWindow(m_display, window);
    XSync(m_display, False);
}

TImage ImageOf(const XImage& image)
{
    TImage result{image.width, image.height, {}};
    result.Pixels.reserve(static_cast<std::size_t>(image.width) * image.height);
    const int red = Shift(image.red_mask), green = Shift(image.green_mask),
              blue = Shift(image.blue_mask);
    // XGetPixel takes the image as not const, though it only reads it.
    XImage& pixels = const_cast<XImage&>(image);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const unsigned long p = XGetPixel(&pixels, x, y);
            // Each channel is cut out by its mask, moved down to bit 0 and then to its place in
            // 0x00BBGGRR. With the common masks, 0x112233 becomes 0x00332211.
            result.Pixels.push_back(static_cast<std::uint32_t>(
                ((p & image.red_mask) >> red) | (((p & image.green_mask) >> green) << 8) |
                (((p & image.blue_mask) >> blue) << 16)));
        }
    return result;
}

TImage TXSession::Grab(const TScreenRect& rect)
{
    const int screenWidth = DisplayWidth(m_display, DefaultScreen(m_display));
    const int screenHeight = DisplayHeight(m_display, DefaultScreen(m_display));
    // XGetImage fails as a whole for a rectangle that leaves the screen, so such a rectangle gives
    // an empty image up front.
    if (rect.Width <= 0 || rect.Height <= 0 || rect.X < 0 || rect.Y < 0 ||
        rect.X + rect.Width > screenWidth || rect.Y + rect.Height > screenHeight)
        return {};
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), rect.X, rect.Y,
                              static_cast<unsigned>(rect.Width), static_cast<unsigned>(rect.Height),
                              AllPlanes, ZPixmap);
    if (!image)
        return {};
    // XDestroyImage is a macro, so it needs a function around it to serve as a deleter.
    const auto destroy = [](XImage* i) { XDestroyImage(i); };
    std::unique_ptr<XImage, decltype(destroy)> owned(image, destroy);

    return ImageOf(*image);
}

// Like the button and key events below, the motion is only queued; Sync() makes sure the server
// has handled it.
void TXSession::MoveTo(int x, int y)
{
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, CurrentTime);
}

// Buttons have X's numbers here, 1 for the left one, and not the Linux codes that TVirtualPointer
// takes.
void TXSession::Press(unsigned button)
{
    XTestFakeButtonEvent(m_display, button, True, CurrentTime);
}

void TXSession::Release(unsigned button)
{
    XTestFakeButtonEvent(m_display, button, False, CurrentTime);
}

void TXSession::Click(unsigned button, int count)
{
    for (int i = 0; i < count; ++i) {
        Press(button);
        Release(button);
    }
}

// Presses the keys in order and releases them in reverse: {"Control_L", "c"} gives Control down, c
// down, c up, Control up. All names are resolved first, so an unknown one throws before any key is
// held down.
void TXSession::KeyChord(const std::vector<std::string>& keys)
{
    std::vector<unsigned> codes;
    for (const std::string& key : keys) {
        const KeySym symbol = XStringToKeysym(key.c_str());
        // Valid keycodes start at 8, so 0 can stand for a key that this keyboard does not have.
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(m_display, symbol);
        if (code == 0)
            throw std::runtime_error("no key " + key + " on this display");
        codes.push_back(code);
    }
    for (unsigned code : codes)
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(m_display, *it, False, CurrentTime);
}

void TXSession::Sync()
{
    // False keeps the events already in the queue; True would discard them.
    XSync(m_display, False);
}
