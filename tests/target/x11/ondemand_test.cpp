// The libraries the program opens when it needs them: the real program (the test build whose
// release handler fails on the large toggle) on an Xvfb of its own, its /proc/PID/maps read after
// its first frame (Xlib mapped, not its extension library, no font library, none of Wayland's, no
// xkbcommon), once the icon is set (neither zlib nor libpng) and again once a box is up (the
// fonts); a fontconfig that lacks a function, named in one line beside the failure's own while the
// program ends as it does when no box can be shown; and an Xlib that lacks one, named in one line.
#include "harness/librarycopy.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Where the program's form has its large toggle, in the window's own pixels at scale 1.
constexpr int BigX = 120, BigY = 110;

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The program with its standard error in a file, killed if a test leaves it running.
class TProgram {
public:
    TProgram(const std::string& name, const std::vector<std::string>& environment)
        : m_log(std::filesystem::path(FORM1_TEST_LOG_DIR) / (name + ".log"))
    {
        std::filesystem::create_directories(m_log.parent_path());
        m_pid = fork();
        if (m_pid == 0) {
            const std::string log = m_log.string();
            if (!std::freopen(log.c_str(), "w", stderr))
                _exit(127);
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("WAYLAND_SOCKET");
            setenv("FORM1_BACKEND", "x11", 1);
            for (const std::string& assignment : environment)
                putenv(const_cast<char*>(assignment.c_str()));
            execl(FORM1_FAILING_HANDLER_EXE, FORM1_FAILING_HANDLER_EXE, nullptr);
            _exit(127);
        }
    }
    ~TProgram()
    {
        if (m_pid > 0 && !m_ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;

    pid_t Pid() const { return m_pid; }
    std::string Log() const { return ReadFile(m_log); }
    std::string Maps() const { return ReadFile("/proc/" + std::to_string(m_pid) + "/maps"); }

    // How it ended ("exit code N", "signal N"), or "still running" after the time given.
    std::string Ended(std::chrono::milliseconds within)
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_ended = true;
                return WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                         : "signal " + std::to_string(WTERMSIG(status));
            }
            std::this_thread::sleep_for(10ms);
        }
        return "still running";
    }

private:
    std::filesystem::path m_log;
    pid_t m_pid{-1};
    bool m_ended{false};
};

// The test's own connection: finds the program's windows and acts as the user.
class TUser {
public:
    TUser() : m_display(XOpenDisplay(nullptr)) {}
    ~TUser()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    TUser(const TUser&) = delete;
    TUser& operator=(const TUser&) = delete;

    Display* X() const { return m_display; }

    // The viewable top-level windows of the process, by _NET_WM_PID.
    std::vector<Window> WindowsOf(pid_t pid)
    {
        std::vector<Window> found;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return found;
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(m_display, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &items, &after, &data) == Success &&
                data && items == 1 && format == 32 &&
                static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
                found.push_back(children[i]);
            if (data)
                XFree(data);
        }
        if (children)
            XFree(children);
        return found;
    }

    // Whether the window carries _NET_WM_ICON.
    bool HasIcon(Window window)
    {
        const Atom icon = XInternAtom(m_display, "_NET_WM_ICON", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const bool has = XGetWindowProperty(m_display, window, icon, 0, 2, False, XA_CARDINAL,
                                            &type, &format, &items, &after, &data) == Success &&
                         data && items == 2;
        if (data)
            XFree(data);
        return has;
    }

    // How many colours the window shows: a form or box drawn holds bevels and, for the box,
    // antialiased text in many shades.
    std::size_t Colours(Window window)
    {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, window, &attributes))
            return 0;
        XImage* image = XGetImage(m_display, window, 0, 0, attributes.width, attributes.height,
                                  AllPlanes, ZPixmap);
        if (!image)
            return 0;
        std::set<unsigned long> colours;
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
                colours.insert(XGetPixel(image, x, y));
        XDestroyImage(image);
        return colours.size();
    }

    void Click(Window window, int x, int y)
    {
        Window child = 0;
        int rootX = 0, rootY = 0;
        XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), x, y, &rootX, &rootY,
                              &child);
        XTestFakeMotionEvent(m_display, -1, rootX, rootY, 0);
        XTestFakeButtonEvent(m_display, 1, True, 0);
        XTestFakeButtonEvent(m_display, 1, False, 0);
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

// Waits up to 10 s for the condition; true when it held.
bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

bool Maps(const std::string& maps, const char* library)
{
    return maps.find(library) != std::string::npos;
}

// A copy of the system's library whose function is renamed, in a directory of its own for
// LD_LIBRARY_PATH; empty when the loader finds no such library or it lacks the function.
std::filesystem::path DirectoryWithout(const std::string& soname, const std::string& function)
{
    const std::filesystem::path copy = ::LibraryWithout(
        soname, function,
        std::filesystem::absolute(FORM1_TEST_LOG_DIR) / (soname + "-without-" + function));
    return copy.empty() ? copy : copy.parent_path();
}

class OnDemandLibraries : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY") || !m_user.X())
            GTEST_SKIP() << "Skipped: no X display (run under tests/support/with_xvfb.sh)";
    }

    // The program's form window once its first frame is on the screen.
    Window FirstFrame(const TProgram& program)
    {
        Window form = 0;
        const bool drawn = WaitFor([&] {
            const auto windows = m_user.WindowsOf(program.Pid());
            form = windows.empty() ? 0 : windows.front();
            return form && m_user.Colours(form) > 2;
        });
        return drawn ? form : 0;
    }

    TUser m_user;
};

// Xlib, which the program does not link, is open by the first frame; the pictures need no
// extension library.
TEST_F(OnDemandLibraries, XlibIsMappedByTheFirstFrameAndTheFontsOnlyOnceABoxIsShown)
{
    TProgram program("XlibIsMappedByTheFirstFrame", {});
    const Window form = FirstFrame(program);
    ASSERT_NE(form, 0u) << "no frame of the program's; its log: " << program.Log();
    const std::string before = program.Maps();
    EXPECT_TRUE(Maps(before, "libX11.so.6")) << before;
    EXPECT_FALSE(Maps(before, "libXext.so.6")) << before;
    EXPECT_FALSE(Maps(before, "libfontconfig")) << before;
    EXPECT_FALSE(Maps(before, "libfreetype")) << before;
    // Nor the Wayland back end's.
    for (const char* library : {"libwayland-client", "libwayland-cursor", "libdecor-0"})
        EXPECT_FALSE(Maps(before, library)) << before;

    // The icon's PNG image (8-bit RGBA) is decoded after the first frame by the program's own
    // reader; libpng, with the zlib and maths library it needs, only for other kinds of image.
    ASSERT_TRUE(WaitFor([&] { return m_user.HasIcon(form); })) << "no icon set";
    const std::string iconSet = program.Maps();
    EXPECT_FALSE(Maps(iconSet, "libz.so.1")) << iconSet;
    EXPECT_FALSE(Maps(iconSet, "libpng16.so.16")) << iconSet;

    m_user.Click(form, BigX, BigY);
    Window box = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (const Window window : m_user.WindowsOf(program.Pid()))
            if (window != form && m_user.Colours(window) > 8)
                box = window;
        return box != 0;
    })) << "no box with its text drawn; the program's log: "
        << program.Log();
    const std::string after = program.Maps();
    EXPECT_TRUE(Maps(after, "libfontconfig")) << after;
    EXPECT_TRUE(Maps(after, "libfreetype")) << after;
}

// A fontconfig without FcFontMatch: no box, and what would have been in it on standard error
// after one line that names the library and the function.
TEST_F(OnDemandLibraries, AFontLibraryWithoutAFunctionIsNamedAndTheFailureStillSaid)
{
    const std::filesystem::path dir = DirectoryWithout("libfontconfig.so.1", "FcFontMatch");
    if (dir.empty())
        GTEST_SKIP() << "Skipped: no libfontconfig.so.1 with an FcFontMatch to copy where the "
                        "loader finds it";
    TProgram program("AFontLibraryWithoutAFunction", {"LD_LIBRARY_PATH=" + dir.string()});
    const Window form = FirstFrame(program);
    ASSERT_NE(form, 0u) << "no frame of the program's; its log: " << program.Log();
    m_user.Click(form, BigX, BigY);
    EXPECT_EQ(program.Ended(10s), "exit code 1");
    const std::string log = program.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find("libfontconfig.so.1 has no function FcFontMatch"), std::string::npos) << log;
    EXPECT_NE(log.find("A deliberate failure of the release handler"), std::string::npos) << log;
}

// An Xlib without a function it needs: the program says which in one line and ends with exit code
// 1, whether X11 was forced or chosen once no compositor was named.
TEST_F(OnDemandLibraries, AnXlibWithoutAFunctionIsNamedInOneLine)
{
    // One that Xlib does not call itself, or the copy would not load at all.
    const std::filesystem::path dir = DirectoryWithout("libX11.so.6", "XMatchVisualInfo");
    if (dir.empty())
        GTEST_SKIP()
            << "Skipped: no libX11.so.6 with an XMatchVisualInfo to copy where the loader finds it";
    const struct {
        const char* name;
        const char* backend;
        const char* said;
    } cases[] = {
        {"Forced", "FORM1_BACKEND=x11", ": libX11.so.6 has no function XMatchVisualInfo\n"},
        {"Chosen", "FORM1_BACKEND=",
         ": Neither Wayland nor X11 is reachable: WAYLAND_DISPLAY is not set; libX11.so.6 has "
         "no function XMatchVisualInfo\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TProgram program(std::string("AnXlibWithoutAFunction") + c.name,
                         {"LD_LIBRARY_PATH=" + dir.string(), c.backend});
        EXPECT_EQ(program.Ended(10s), "exit code 1");
        const std::string log = program.Log();
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
    }
}

// xkbcommon is the keys' library: a run on X11 in which no key is pressed maps none of it.
TEST_F(OnDemandLibraries, XkbcommonIsNotMappedBeforeAKey)
{
    TProgram program("XkbcommonIsNotMappedBeforeAKey", {});
    ASSERT_NE(FirstFrame(program), 0u) << "no frame of the program's; its log: " << program.Log();
    const std::string maps = program.Maps();
    EXPECT_FALSE(Maps(maps, "libxkbcommon")) << maps;
}

} // namespace
