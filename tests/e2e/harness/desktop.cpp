// Bringing up and tearing down the harness's desktop, and waiting on what it shows.
#include "desktop.h"

#include <thread>

TDesktop::TDesktop(const std::filesystem::path& winePrefix, const TWineRuntime& wine,
                   const std::filesystem::path& logDir, const std::string& name)
    : m_wineLog((logDir / (name + "-wine.log")).string()),
      m_xvfb(1280, 1024, (logDir / (name + "-xvfb.log")).string()), m_x(m_xvfb.Display()),
      m_wine(winePrefix, wine, m_xvfb.Display(), m_wineLog)
{
}

bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::microseconds interval)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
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
    return seen;
}

std::optional<TScreenRect> WaitForWindow(TXSession& x, std::string_view title,
                                         std::chrono::milliseconds timeout)
{
    std::optional<TScreenRect> window;
    PollUntil(
        [&] {
            window = x.FindWindow(title);
            return window.has_value();
        },
        timeout, std::chrono::milliseconds(20));
    return window;
}
