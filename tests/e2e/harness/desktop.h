// A desktop of the harness's own: an Xvfb, a connection to it, maybe a window manager, and the
// runner that starts one build's programs on it, with the harness's button face set the way
// that build's platform reads it. Dropping it ends the programs first, then the window manager,
// then the X server, also when a test has failed.
#pragma once

#include "runner.h"
#include "wine.h"
#include "xsession.h"
#include "xvfb.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

// One build's programs and how they run: a Windows build under its Wine loader in a prefix of
// its own, or, with no loader, a native program started directly.
struct TBuild {
    TWineRuntime Wine;
    std::filesystem::path WinePrefix;
    bool Native() const { return Wine.Loader.empty(); }
};

// The window managers a desktop can have, each given its configuration file.
enum class TWindowManagerKind { Openbox, Fluxbox };

class TDesktop {
public:
    // Logs go to `<logDir>/<name>-xvfb.log`, `<name>-wm.log` and `<name>-program.log`, new for
    // each desktop. With `windowManager`, openbox (or the kind given) runs with the
    // configuration file at that path.
    TDesktop(const TBuild& build, const std::filesystem::path& logDir, const std::string& name,
             const std::filesystem::path& windowManager = {},
             TWindowManagerKind kind = TWindowManagerKind::Openbox);
    ~TDesktop();
    TDesktop(const TDesktop&) = delete;
    TDesktop& operator=(const TDesktop&) = delete;

    const TBuild& Build() const { return m_build; }
    TXSession& X() { return *m_x; }
    TRunner& Runner() { return *m_runner; }
    const std::string& Display() const { return m_display; }
    // Where the programs' output goes: their standard output and error, and under Wine, Wine's
    // log with their debug output.
    const std::string& ProgramLog() const { return m_programLog; }

    // Ends the X server under the running programs; the harness's own connection goes first.
    void KillXServer();

private:
    TBuild m_build;
    std::string m_programLog;
    std::optional<TXvfb> m_xvfb;
    std::string m_display;
    std::optional<TXSession> m_x;
    TChildProcess m_windowManager;
    std::unique_ptr<TRunner> m_runner;
};

// The resources that give the native program the harness's button face, as xrdb would set them.
std::string HarnessResources();

// Polls until the condition holds or the timeout passes; true when it held.
bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::microseconds interval = std::chrono::milliseconds(5));

// Polls the screen until the rectangle shows `expected`; returns the last image seen.
TImage WaitForImage(TXSession& x, const TScreenRect& rect, const TImage& expected,
                    std::chrono::milliseconds timeout);

// Polls until a viewable top-level window titled `title` exists.
std::optional<TTopLevel> WaitForWindow(TXSession& x, std::string_view title,
                                       std::chrono::milliseconds timeout);
