// A Wine prefix of the harness's own, inside the build tree: quiet, offline, with the window
// frame drawn by Wine (so the X window is the whole window) and a button face of its own. Each
// Windows build has its own prefix, run by the Wine loader of its word size.
#pragma once

#include "process.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The system button-face colour of the harness's prefixes, 0x00BBGGRR. It differs from every
// default a program could wrongly hard-code, so a match proves the system colour was used.
constexpr std::uint32_t HarnessButtonFace = 0xE8E0D8;

// The Wine that runs one build: its loader, named outright since Debian's `wine` wrapper sends
// every program to the 32-bit loader once that is installed, and the prefix's WINEARCH.
struct TWineRuntime {
    std::string Loader; // /usr/lib/wine/wine64 or /usr/lib/wine/wine
    std::string Arch;   // win64 or win32
};

class TWinePrefix {
public:
    TWinePrefix(std::filesystem::path directory, TWineRuntime runtime, std::string display,
                std::string logFile);
    // Ends every process of the prefix.
    ~TWinePrefix();
    TWinePrefix(const TWinePrefix&) = delete;
    TWinePrefix& operator=(const TWinePrefix&) = delete;

    // Creates and configures the prefix unless an earlier run finished doing so; creating one
    // takes about ten seconds. Throws std::runtime_error on failure.
    void Prepare();

    // Starts a Windows program with the prefix's environment. Its output goes to `logFile`, or
    // to the prefix's log when that is empty.
    TChildProcess Start(const std::string& exe, const std::vector<std::string>& args = {},
                        const std::string& logFile = {}) const;

    // Kills the prefix's wineserver and with it every Windows process of the prefix.
    void Shutdown();

    std::vector<std::string> Environment() const;

private:
    void RunWine(const std::vector<std::string>& argv, std::chrono::seconds timeout) const;

    std::filesystem::path m_directory;
    TWineRuntime m_runtime;
    std::string m_display;
    std::string m_logFile;
};
