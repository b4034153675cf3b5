// A private X server in memory for the end-to-end harness, on a display number it picks itself.
#pragma once

#include "process.h"

#include <string>

class TXvfb {
public:
    // Starts Xvfb with one screen of the given size at 24 bits and waits until it accepts
    // connections. Throws std::runtime_error when it does not come up.
    TXvfb(int width, int height, const std::string& logFile);
    ~TXvfb();
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;

    // ":N", for DISPLAY.
    const std::string& Display() const { return m_display; }

private:
    TChildProcess m_server;
    std::string m_display;
};
