// A desktop of the harness's own: an Xvfb, a connection to it and a Wine prefix on it. Dropping
// it ends the Windows processes first, then the X server, also when a test has failed.
#pragma once

#include "wine.h"
#include "xsession.h"
#include "xvfb.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

class TDesktop {
public:
    // Logs go to `<logDir>/<name>-xvfb.log` and `<logDir>/<name>-wine.log`.
    TDesktop(const std::filesystem::path& winePrefix, const TWineRuntime& wine,
             const std::filesystem::path& logDir, const std::string& name);

    TXSession& X() { return m_x; }
    TWinePrefix& Wine() { return m_wine; }
    const std::string& WineLog() const { return m_wineLog; }

private:
    std::string m_wineLog;
    TXvfb m_xvfb;
    TXSession m_x;
    TWinePrefix m_wine;
};

// Polls until the condition holds or the timeout passes; true when it held.
bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::microseconds interval = std::chrono::milliseconds(5));

// Polls the screen until the rectangle shows `expected`; returns the last image seen.
TImage WaitForImage(TXSession& x, const TScreenRect& rect, const TImage& expected,
                    std::chrono::milliseconds timeout);

// Polls until a viewable top-level window titled `title` exists.
std::optional<TScreenRect> WaitForWindow(TXSession& x, std::string_view title,
                                         std::chrono::milliseconds timeout);
