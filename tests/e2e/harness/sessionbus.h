// A private session bus for the harness's programs, and the accessibility bus launcher on it.
#pragma once

#include "process.h"

#include <filesystem>
#include <string>
#include <vector>

// A session bus of the harness's own: a dbus-daemon on a socket in a fresh directory. Its address
// goes into the harness's environment, so every program started afterwards uses it.
class TSessionBus {
public:
    // The daemon's output goes to `logFile`. Throws std::runtime_error when it does not come up.
    explicit TSessionBus(const std::string& logFile);
    ~TSessionBus();
    TSessionBus(const TSessionBus&) = delete;
    TSessionBus& operator=(const TSessionBus&) = delete;

    // For the bus and the services on it: the accessibility bus's socket in the bus's own
    // directory, and settings (the accessibility status is one) kept in memory, never written to
    // the user's.
    std::vector<std::string> Environment() const;

private:
    std::filesystem::path m_dir;
    TChildProcess m_daemon;
};

// at-spi2-core's launcher, which starts the accessibility bus at once. In a process group of its
// own, with the bus it starts, which StopBusLauncher ends with it.
constexpr const char* BusLauncher = "/usr/libexec/at-spi-bus-launcher";
TChildProcess StartBusLauncher(const std::vector<std::string>& environment,
                               const std::string& logFile);
void StopBusLauncher(TChildProcess& launcher);
