// A Wine prefix of the harness's own, inside the build tree: quiet, offline, with the window
// frame drawn by Wine (so the X window is the whole window) and a button face of its own. Each
// Windows build has its own prefix, run by the Wine loader of its word size.
#pragma once

#include "runner.h"

#include <filesystem>
#include <string>
#include <vector>

// The Wine that runs one build: its loader, named outright since Debian's `wine` wrapper sends
// every program to the 32-bit loader once that is installed, and the prefix's WINEARCH.
struct TWineRuntime {
    std::string Loader; // /usr/lib/wine/wine64 or /usr/lib/wine/wine
    std::string Arch;   // win64 or win32
};

class TWinePrefix : public TRunner {
public:
    TWinePrefix(std::filesystem::path directory, TWineRuntime runtime, std::string display,
                std::string logFile);
    // Ends every process of the prefix.
    ~TWinePrefix() override;
    TWinePrefix(const TWinePrefix&) = delete;
    TWinePrefix& operator=(const TWinePrefix&) = delete;

    // Creates and configures the prefix unless an earlier run finished doing so; creating one
    // takes about ten seconds. Throws std::runtime_error on failure.
    void Prepare() override;

    // Starts a Windows program with the prefix's environment. Its output goes to `logFile`, or
    // to the prefix's log when that is empty.
    TChildProcess Start(const std::string& exe, const std::vector<std::string>& args = {},
                        const std::string& logFile = {}) const override;

    // Kills the prefix's wineserver and with it every Windows process of the prefix.
    void Shutdown();

    std::vector<std::string> Environment() const override;

private:
    void RunWine(const std::vector<std::string>& argv, std::chrono::seconds timeout) const;

    std::filesystem::path m_directory;
    TWineRuntime m_runtime;
    std::string m_display;
    std::string m_logFile;
};
