// Starting Xvfb: it writes the display number it chose to a pipe once it is ready.
#include "xvfb.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

// Hands Xvfb the write end of a pipe and blocks until a whole line comes back, so a constructed
// object always has its display number.
TXvfb::TXvfb(int width, int height, const std::string& logFile)
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    try {
        m_server = TChildProcess({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                                  screen, "-nolisten", "tcp", "-noreset"},
                                 {{}, logFile, {ready[1]}});
    } catch (...) {
        close(ready[0]);
        close(ready[1]);
        throw;
    }
    // With the parent's copy closed, an Xvfb that dies early gives end of file on the pipe, and
    // the loop ends at once instead of waiting out the 30 seconds.
    close(ready[1]);

    // The number arrives as a line once the server listens.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (number.empty() || number.back() != '\n') {
        // Recomputed on each pass, so the deadline bounds the whole line, not each byte.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{ready[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            break;
        char c;
        if (read(ready[0], &c, 1) != 1)
            break;
        number += c;
    }
    close(ready[0]);
    // A number without its line feed may be cut short, 1 of 12 say, so it counts as failure.
    if (number.empty() || number.back() != '\n')
        throw std::runtime_error("Xvfb did not start; see " + logFile);
    // "12\n" becomes ":12".
    number.pop_back();
    m_display = ":" + number;
}

TXvfb::~TXvfb()
{
    // SIGTERM lets Xvfb remove its socket and lock file, which SIGKILL would leave behind.
    m_server.Stop(SIGTERM, std::chrono::seconds(5));
}
