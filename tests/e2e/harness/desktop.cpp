// Bringing up and tearing down the harness's desktop, and waiting on what it shows.
#include "desktop.h"

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

// Builds the desktop in order of dependence: the X server gives the display name, the connection
// needs that name, and the runner comes last, so programs start only once a requested window
// manager is handling windows. If a step throws, the destructor does not run, but the members
// already built are destroyed in reverse order.
TDesktop::TDesktop(const TBuild& build, const std::filesystem::path& logDir,
                   const std::string& name, const std::filesystem::path& windowManager,
                   TWindowManagerKind kind)
    : m_build(build), m_programLog((logDir / (name + "-program.log")).string())
{
    // Each run's logs tell of that run alone.
    for (const char* log : {"-program.log", "-xvfb.log", "-wm.log"})
        std::filesystem::remove(logDir / (name + log));
    m_xvfb.emplace(1280, 1024, (logDir / (name + "-xvfb.log")).string());
    m_display = m_xvfb->Display();
    m_x.emplace(m_display);
    if (!windowManager.empty()) {
        // Its session and cache files stay in the log directory; its log tells what it did with
        // each window.
        const std::string home = (logDir / (name + "-wm-home")).string();
        std::vector<std::string> command{"openbox", "--debug", "--sm-disable", "--config-file",
                                         windowManager.string()};
        if (kind == TWindowManagerKind::Fluxbox) {
            // fluxbox may write its resources back to the file it reads, so it gets a copy; and
            // without a ~/.fluxbox it sets one up, putting the package's resources in that file.
            std::filesystem::create_directories(std::filesystem::path(home) / ".fluxbox");
            const std::filesystem::path init = std::filesystem::path(home) / "init";
            std::filesystem::copy_file(windowManager, init,
                                       std::filesystem::copy_options::overwrite_existing);
            command = {"fluxbox", "-rc", init.string()};
        }
        const std::string program = command[0];
        m_windowManager = TChildProcess(
            command, {{"DISPLAY=" + m_display, "HOME=" + home, "XDG_CONFIG_HOME=" + home,
                       "XDG_CACHE_HOME=" + home, "XDG_DATA_HOME=" + home},
                      (logDir / (name + "-wm.log")).string(),
                      {}});
        const std::string log = (logDir / (name + "-wm.log")).string();
        // A window manager's name on the display shows only that it has announced itself, so the
        // second wait checks that it really handles windows. Each wait has its own 30 s.
        if (!PollUntil([&] { return m_x->WindowManagerName().has_value(); }, 30s, 10ms))
            throw std::runtime_error(program + " did not come up within 30 s; see " + log);
        if (const std::string failure = m_x->WindowManagerHandlesWindows(30s); !failure.empty())
            throw std::runtime_error(program + " came up, but " + failure + " within 30 s; see " +
                                     log);
    }
    if (build.Native()) {
        m_x->SetResources(HarnessResources());
        m_runner = std::make_unique<TNativeRunner>(m_display, m_programLog);
    } else {
        m_runner =
            std::make_unique<TWinePrefix>(build.WinePrefix, build.Wine, m_display, m_programLog);
    }
}

TDesktop::~TDesktop()
{
    // The programs go first, while the window manager and X server still run. The connection and
    // then the server follow as members, destroyed in reverse order of declaration.
    m_runner.reset();
    m_windowManager.Stop(SIGTERM, 5s);
}

// Afterwards X() must not be called, since it would dereference an empty optional; Display() still
// returns the old name.
void TDesktop::KillXServer()
{
    m_x.reset();
    m_xvfb.reset();
}

std::string HarnessResources()
{
    // Exactly "#rrggbb", seven characters, and the terminating null.
    char face[8];
    // The colour holds red in its low byte while the resource text puts red first, so 0x00112233
    // becomes "#332211".
    std::snprintf(face, sizeof face, "#%02x%02x%02x", HarnessButtonFace & 0xFF,
                  (HarnessButtonFace >> 8) & 0xFF, (HarnessButtonFace >> 16) & 0xFF);
    return std::string("*btnFace:\t") + face + "\n";
}

bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::microseconds interval)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so even a zero timeout checks once, and a condition that
        // comes true during the last sleep still counts. The call can therefore outlast the
        // timeout by one interval plus the time the condition takes.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
}

TImage WaitForImage(TXSession& x, const TScreenRect& rect, const TImage& expected,
                    std::chrono::milliseconds timeout)
{
    TImage seen;
    PollUntil(
        [&] {
            seen = x.Grab(rect);
            return seen == expected;
        },
        timeout);
    // After a timeout this is the last mismatching image, so the caller must compare it with the
    // expected one to tell success from failure.
    return seen;
}

std::optional<TTopLevel> WaitForWindow(TXSession& x, std::string_view title,
                                       std::chrono::milliseconds timeout)
{
    std::optional<TTopLevel> window;
    PollUntil(
        [&] {
            // Each poll replaces the previous result, so a timeout returns an empty optional.
            window = x.FindWindow(title);
            return window.has_value();
        },
        timeout, std::chrono::milliseconds(20));
    return window;
}
