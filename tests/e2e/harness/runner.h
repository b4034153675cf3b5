// How the harness starts one build's programs on its desktop: a Windows build through a Wine
// prefix of its own, the native build directly. Both get the harness's unusual button face.
#pragma once

#include "process.h"

#include <cstdint>
#include <string>
#include <vector>

// The system button-face colour of the harness's desktops, 0x00BBGGRR: in the Wine prefixes'
// registry and in the X resources that the native program reads. It differs from every default a
// program could wrongly hard-code, so a match proves the system colour was used.
constexpr std::uint32_t HarnessButtonFace = 0xE8E0D8;

class TRunner {
public:
    virtual ~TRunner() = default;

    // Makes the runner ready to start programs. Throws std::runtime_error on failure.
    virtual void Prepare() {}

    // Starts a program of the build with the runner's environment. Its output goes to `logFile`,
    // or to the runner's log when that is empty.
    virtual TChildProcess Start(const std::string& exe, const std::vector<std::string>& args = {},
                                const std::string& logFile = {}) const = 0;

    // What the runner adds to the harness's environment for its programs.
    virtual std::vector<std::string> Environment() const = 0;
};

// A native program on the desktop: started directly with its DISPLAY, and with no compositor
// named, so that it takes X11 as on an X desktop.
class TNativeRunner : public TRunner {
public:
    TNativeRunner(std::string display, std::string logFile)
        : m_display(std::move(display)), m_logFile(std::move(logFile))
    {
    }

    TChildProcess Start(const std::string& exe, const std::vector<std::string>& args = {},
                        const std::string& logFile = {}) const override
    {
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), args.begin(), args.end());
        return TChildProcess(argv, {Environment(), logFile.empty() ? m_logFile : logFile, {}});
    }

    std::vector<std::string> Environment() const override
    {
        return {"DISPLAY=" + m_display, "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
    }

private:
    std::string m_display;
    std::string m_logFile;
};
