// The connection to the X server: the display, the client leader, resources and icons.
#include "platform/x11/connection.h"
#include "platform/x11/xlib.h"

#include "platform/classes.h"
#include "platform/iconfile.h"
#include "platform/linux/diagnostic.h"
#include "platform/x11/colors.h"
#include "platform/x11/icon.h"
#include "platform/x11/surface.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

// The server went away: Xlib cannot go on with this display, and the program has nothing to go
// on with without it. Static destructors would talk to the dead connection, so none run.
[[noreturn]] int ConnectionLost(Display* display)
{
    WriteDiagnosticLine("Lost the connection to the X server on display " +
                        std::string(DisplayString(display)));
    _exit(EXIT_FAILURE);
}

// A request the server refused: worth a line, never worth ending the program for.
int ProtocolError(Display* display, XErrorEvent* error)
{
    char text[256] = {};
    Xlib().GetErrorText(display, error->error_code, text, sizeof text);
    WriteDiagnosticLine("X error: " + std::string(text) + " (request " +
                        std::to_string(error->request_code) + "." +
                        std::to_string(error->minor_code) + ", resource 0x" +
                        [&] {
                            char hex[32];
                            std::snprintf(hex, sizeof hex, "%lx", error->resourceid);
                            return std::string(hex);
                        }() +
                        ")");
    return 0;
}

// The resource database's text from the root window, as xrdb leaves it; empty for none.
std::string ResourceText(Display* display, Window root)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (Xlib().GetWindowProperty(display, root, XA_RESOURCE_MANAGER, 0, 1L << 24, False, XA_STRING,
                                 &type, &format, &count, &after, &data) == Success &&
        data && type == XA_STRING && format == 8)
        text.assign(reinterpret_cast<const char*>(data), count);
    if (data)
        Xlib().Free(data);
    return text;
}

} // namespace

TScale ResourceScale(XrmDatabase database)
{
    char* type = nullptr;
    XrmValue value{};
    if (!database || !Xlib().rmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) ||
        !value.addr)
        return {};
    // A whole or decimal number, spaces around it allowed; anything else is as if not there.
    const std::string text(value.addr,
                           value.size && !value.addr[value.size - 1] ? value.size - 1 : value.size);
    char* end = nullptr;
    const double dpi = std::strtod(text.c_str(), &end);
    while (end && (*end == ' ' || *end == '\t'))
        ++end;
    if (end == text.c_str() || !end || *end || !std::isfinite(dpi) || dpi <= 0)
        return {};
    return TScale(dpi / 96.0);
}

std::string ApplicationTitle()
{
    return program_invocation_short_name;
}

std::string ResourceName()
{
    std::string name = ApplicationTitle();
    for (char& c : name)
        if (c == '.' || c == '*' || c == '?' || c == ':' || c == ' ' || c == '\t' || c == '\n')
            c = '_';
    return name.empty() ? "form1" : name;
}

TX11Connection::~TX11Connection()
{
    if (m_display) {
        if (m_leader)
            Xlib().DestroyWindow(m_display, m_leader);
        if (m_ownColormap)
            Xlib().FreeColormap(m_display, m_colormap);
        Xlib().CloseDisplay(m_display);
    }
}

void TX11Connection::Open()
{
    if (m_display)
        return;
    if (const std::string& missing = XlibMissing(); !missing.empty())
        throw Exception(missing);
    Xlib().SetIOErrorHandler(ConnectionLost);
    Xlib().SetErrorHandler(ProtocolError);
    const char* name = Xlib().DisplayName(nullptr);
    if (!name || !*name)
        throw Exception("Cannot open a display: DISPLAY is not set");
    m_display = Xlib().OpenDisplay(nullptr);
    if (!m_display)
        throw Exception("Cannot open display \"" + std::string(name) + "\"");
    m_screen = DefaultScreen(m_display);
    try {
        ChooseVisual(name);
    } catch (const Exception&) {
        Xlib().CloseDisplay(m_display);
        m_display = nullptr;
        throw;
    }

    static const char* const names[] = {
        "WM_PROTOCOLS",
        "WM_DELETE_WINDOW",
        "WM_CLIENT_LEADER",
        "_NET_WM_PING",
        "_NET_WM_NAME",
        "_NET_WM_ICON_NAME",
        "UTF8_STRING",
        "_NET_WM_PID",
        "_NET_WM_ICON",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_WINDOW_TYPE_NORMAL",
        "_NET_WM_WINDOW_TYPE_DIALOG",
        "_NET_WM_STATE",
        "_NET_WM_STATE_MODAL",
    };
    static_assert(sizeof names / sizeof *names == sizeof(TX11Atoms) / sizeof(Atom));
    Xlib().InternAtoms(m_display, const_cast<char**>(names), sizeof names / sizeof *names, False,
                       reinterpret_cast<Atom*>(&m_atoms));

    // Told when xrdb changes the resources, so that the next paint takes the new colours and scale.
    Xlib().SelectInput(m_display, Root(), PropertyChangeMask);
    LoadResources();

    m_leader = Xlib().CreateSimpleWindow(m_display, Root(), -1, -1, 1, 1, 0, 0, 0);
    SetProgramProperties(m_leader);
    const std::string title = ApplicationTitle();
    Xlib().StoreName(m_display, m_leader, title.c_str());
}

// TrueColor shows the pixels' colours with any colormap; a DirectColor visual shows them only
// through a colormap whose ramps are linear, which the server's default one need not have. A
// visual other than the screen's default needs a colormap of its own in any case.
void TX11Connection::ChooseVisual(const std::string& displayName)
{
    const int defaultDepth = DefaultDepth(m_display, m_screen);
    if (DefaultVisual(m_display, m_screen)->c_class == TrueColor) {
        m_visual = DefaultVisual(m_display, m_screen);
        m_depth = defaultDepth;
        m_colormap = DefaultColormap(m_display, m_screen);
        return;
    }
    XVisualInfo info{};
    auto match = [&](int visualClass) {
        return Xlib().MatchVisualInfo(m_display, m_screen, defaultDepth, visualClass, &info) ||
               Xlib().MatchVisualInfo(m_display, m_screen, 24, visualClass, &info);
    };
    if (!match(TrueColor) && !match(DirectColor))
        throw Exception("Display \"" + displayName +
                        "\" has no red, green and blue pixels (no TrueColor or DirectColor "
                        "visual), which is all Form1 can paint on");
    m_visual = info.visual;
    m_depth = info.depth;
    m_ownColormap = true;
    if (info.c_class == TrueColor) {
        m_colormap = Xlib().CreateColormap(m_display, Root(), m_visual, AllocNone);
        return;
    }
    m_colormap = Xlib().CreateColormap(m_display, Root(), m_visual, AllocAll);
    std::vector<XColor> cells = LinearRamps(info);
    Xlib().StoreColors(m_display, m_colormap, cells.data(), static_cast<int>(cells.size()));
}

void TX11Connection::SetProgramProperties(Window window)
{
    std::string instance = ResourceName();
    XClassHint classHint{instance.data(), const_cast<char*>("Form1")};
    XWMHints hints{};
    hints.flags = InputHint | StateHint | WindowGroupHint;
    hints.input = True;
    hints.initial_state = NormalState;
    hints.window_group = m_leader;
    // Sets WM_CLIENT_MACHINE as well.
    Xlib().SetWMProperties(m_display, window, nullptr, nullptr, nullptr, 0, nullptr, &hints,
                           &classHint);
    Xlib().ChangeProperty(m_display, window, m_atoms.WmClientLeader, XA_WINDOW, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&m_leader), 1);
    const long pid = getpid();
    Xlib().ChangeProperty(m_display, window, m_atoms.NetWmPid, XA_CARDINAL, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&pid), 1);
    if (m_iconDue)
        SetIcons({window});
}

// The property is decoded piece by piece into a small buffer of longs (Xlib takes a 32-bit
// property as a long for each value) and each piece sent to every window as it fills, the first
// replacing the property and the rest appended: the whole property (about 150,000 values) is never
// held. A window manager reads the property when told it changed: with the server grabbed
// meanwhile, it never reads a part of the icon. False when the file's images cannot be decoded,
// after which the windows carry what was sent of it.
bool TX11Connection::SendIcon(std::string_view iconFile, const std::vector<Window>& windows) const
{
    if (iconFile.empty()) {
        for (const Window window : windows)
            Xlib().DeleteProperty(m_display, window, m_atoms.NetWmIcon);
        return true;
    }
    // Four rows of the largest image a piece: 8 KiB on the stack, and requests still large.
    std::array<unsigned long, 1024> piece;
    try {
        StreamIconProperty(iconFile, piece, [&](std::span<const unsigned long> values, bool first) {
            for (const Window window : windows)
                Xlib().ChangeProperty(m_display, window, m_atoms.NetWmIcon, XA_CARDINAL, 32,
                                      first ? PropModeReplace : PropModeAppend,
                                      reinterpret_cast<const unsigned char*>(values.data()),
                                      static_cast<int>(values.size()));
        });
    } catch (const EInvalidIcon& e) {
        WriteDiagnosticLine(std::string("The application icon is not usable (") + e.what() +
                            "); the icon before stays");
        return false;
    }
    return true;
}

namespace {

// The server held while an icon goes in pieces, so that no window manager reads a part of it;
// released however the sending ends, or every other client would stay frozen.
class TServerGrab {
public:
    explicit TServerGrab(Display* display) : m_display(display)
    {
        if (m_display)
            Xlib().GrabServer(m_display);
    }
    ~TServerGrab()
    {
        if (m_display) {
            Xlib().UngrabServer(m_display);
            Xlib().Flush(m_display);
        }
    }
    TServerGrab(const TServerGrab&) = delete;
    TServerGrab& operator=(const TServerGrab&) = delete;

private:
    Display* m_display;
};

} // namespace

void TX11Connection::SetIcons(const std::vector<Window>& windows) const
{
    const TServerGrab grab(m_display);
    SendIcon(m_iconFile, windows);
}

// Only the file's directory is read here: decoding its images is most of the program's start-up
// work, so it waits until the first frame is on the screen (ShowIcon), and a window manager
// picks the property up when it changes.
bool TX11Connection::SetApplicationIcon(std::string_view iconFile,
                                        const std::vector<Window>& windows)
{
    if (!IsUsableIconFile(iconFile))
        return false;
    m_pendingIconFile = iconFile;
    m_iconPending = true;
    if (m_iconDue)
        ShowIcon(windows);
    return true;
}

// A view of the file is kept rather than its decoded property, which is four times its size: a
// window made later decodes it again.
void TX11Connection::ShowIcon(const std::vector<Window>& windows)
{
    m_iconDue = true;
    if (!m_iconPending)
        return;
    m_iconPending = false;
    std::vector<Window> all = windows;
    if (m_display && m_leader)
        all.insert(all.begin(), m_leader);
    if (!m_display)
        all.clear();
    const TServerGrab grab(m_display);
    // An image the directory check could not see into: the icon before, which was sent whole
    // already, goes back.
    if (SendIcon(m_pendingIconFile, all))
        m_iconFile = m_pendingIconFile;
    else
        SendIcon(m_iconFile, all);
    m_pendingIconFile = {};
}

void TX11Connection::LoadResources()
{
    const std::string text = ResourceText(m_display, Root());
    XrmDatabase database = text.empty() ? nullptr : Xlib().rmGetStringDatabase(text.c_str());
    m_systemColors = ReadSystemColors(
        database, ResourceName(),
        [this](const std::string& text) { return ParseDisplayColor(m_display, m_colormap, text); },
        [](const std::string& line) { WriteDiagnosticLine(line); });
    m_scale = ResourceScale(database);
    if (database)
        Xlib().rmDestroyDatabase(database);
}

void TX11Connection::AddTarget(Window window, TX11EventTarget& target)
{
    m_targets.emplace_back(window, &target);
}

void TX11Connection::RemoveTarget(Window window)
{
    std::erase_if(m_targets, [window](const auto& entry) { return entry.first == window; });
}

bool TX11Connection::Deliver(const XEvent& event)
{
    // A keyboard changed while the program runs: Xlib's tables of keysyms, which key text is
    // looked up in, are read again.
    if (event.type == MappingNotify) {
        XMappingEvent mapping = event.xmapping;
        Xlib().RefreshKeyboardMapping(&mapping);
        return false;
    }
    if (event.type == PropertyNotify && event.xproperty.window == Root()) {
        if (event.xproperty.atom != XA_RESOURCE_MANAGER)
            return false;
        LoadResources();
        return true;
    }
    const auto target = std::ranges::find(m_targets, event.xany.window,
                                          &std::pair<Window, TX11EventTarget*>::first);
    if (target != m_targets.end())
        target->second->HandleEvent(event);
    return false;
}
