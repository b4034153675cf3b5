// Xlib and XTest behind the harness's X session.
#include "xsession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <bit>
#include <memory>
#include <stdexcept>

namespace {

// Windows come and go while the harness looks at them; Xlib's default handler would end the
// process on the first BadWindow.
int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

std::optional<std::string> WindowTitle(Display* display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        std::string title(reinterpret_cast<char*>(data), count);
        XFree(data);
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

int Shift(unsigned long mask)
{
    return mask ? std::countr_zero(mask) : 0;
}

} // namespace

TXSession::TXSession(const std::string& display)
{
    XSetErrorHandler(IgnoreError);
    m_display = XOpenDisplay(display.c_str());
    if (!m_display)
        throw std::runtime_error("cannot open X display " + display);
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(m_display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(m_display);
        throw std::runtime_error("X display " + display + " has no XTest extension");
    }
}

TXSession::~TXSession()
{
    XCloseDisplay(m_display);
}

unsigned long TXSession::FindTopLevel(std::string_view title)
{
    const Window root = DefaultRootWindow(m_display);
    Window rootReturn, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, root, &rootReturn, &parent, &children, &count))
        return None;
    std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    // Topmost first, as the user sees them.
    for (unsigned int i = count; i-- > 0;) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(m_display, children[i], &attributes) &&
            attributes.map_state == IsViewable && WindowTitle(m_display, children[i]) == title)
            return children[i];
    }
    return None;
}

std::optional<TScreenRect> TXSession::FindWindow(std::string_view title)
{
    const Window window = FindTopLevel(title);
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child;
    if (window == None || !XGetWindowAttributes(m_display, window, &attributes) ||
        !XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y,
                               &child))
        return std::nullopt;
    return TScreenRect{x, y, attributes.width, attributes.height};
}

std::optional<std::vector<TImage>> TXSession::WindowIcons(std::string_view title)
{
    const Window window = FindTopLevel(title);
    if (window == None)
        return std::nullopt;
    const Atom netIcon = XInternAtom(m_display, "_NET_WM_ICON", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // Room for far more than any icon a window carries; more left over is an error below.
    if (XGetWindowProperty(m_display, window, netIcon, 0, 1L << 22, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) != Success)
        return std::nullopt; // the window went away meanwhile
    std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
    if (type == None)
        return std::vector<TImage>{};
    if (type != XA_CARDINAL || format != 32 || after != 0)
        throw std::runtime_error("the icon property of \"" + std::string(title) +
                                 "\" is not a list of 32-bit cardinals");
    // Xlib hands 32-bit items over as longs, whatever their size.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    std::vector<TImage> icons;
    for (unsigned long at = 0; at < count;) {
        const unsigned long width = items[at], height = at + 1 < count ? items[at + 1] : 0;
        if (width == 0 || height == 0 || width > 1024 || height > 1024 ||
            width * height > count - at - 2)
            throw std::runtime_error("the icon property of \"" + std::string(title) +
                                     "\" has a bad image at item " + std::to_string(at));
        TImage icon{static_cast<int>(width), static_cast<int>(height), {}};
        for (unsigned long i = 0; i < width * height; ++i)
            icon.Pixels.push_back(static_cast<std::uint32_t>(items[at + 2 + i]));
        icons.push_back(std::move(icon));
        at += 2 + width * height;
    }
    return icons;
}

TImage TXSession::Grab(const TScreenRect& rect)
{
    const int screenWidth = DisplayWidth(m_display, DefaultScreen(m_display));
    const int screenHeight = DisplayHeight(m_display, DefaultScreen(m_display));
    if (rect.Width <= 0 || rect.Height <= 0 || rect.X < 0 || rect.Y < 0 ||
        rect.X + rect.Width > screenWidth || rect.Y + rect.Height > screenHeight)
        return {};
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), rect.X, rect.Y,
                              static_cast<unsigned>(rect.Width), static_cast<unsigned>(rect.Height),
                              AllPlanes, ZPixmap);
    if (!image)
        return {};
    const auto destroy = [](XImage* i) { XDestroyImage(i); };
    std::unique_ptr<XImage, decltype(destroy)> owned(image, destroy);

    TImage result{rect.Width, rect.Height, {}};
    result.Pixels.reserve(static_cast<std::size_t>(rect.Width) * rect.Height);
    const int red = Shift(image->red_mask), green = Shift(image->green_mask),
              blue = Shift(image->blue_mask);
    for (int y = 0; y < rect.Height; ++y)
        for (int x = 0; x < rect.Width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            result.Pixels.push_back(static_cast<std::uint32_t>(
                ((p & image->red_mask) >> red) | (((p & image->green_mask) >> green) << 8) |
                (((p & image->blue_mask) >> blue) << 16)));
        }
    return result;
}

void TXSession::MoveTo(int x, int y)
{
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, CurrentTime);
}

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

void TXSession::KeyChord(const std::vector<std::string>& keys)
{
    std::vector<unsigned> codes;
    for (const std::string& key : keys) {
        const KeySym symbol = XStringToKeysym(key.c_str());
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
    XSync(m_display, False);
}
