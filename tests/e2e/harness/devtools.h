// Headless chromium driven over the DevTools protocol on its debugging pipe: NUL-terminated JSON
// commands written to its descriptor 3, answers and events read from its descriptor 4. One
// thread sends and reads; events read while waiting for an answer go to the observer.
#pragma once

#include "process.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// An error answer of the browser, or no answer in time.
struct TDevToolsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class TChromium {
public:
    // Starts the browser with a profile of its own in a new temporary directory; its output goes
    // to `logFile`. Throws std::runtime_error when it does not start or answer.
    explicit TChromium(const std::filesystem::path& logFile);
    // Closes the browser, kills it when it does not go, and removes the profile.
    ~TChromium();
    TChromium(const TChromium&) = delete;
    TChromium& operator=(const TChromium&) = delete;

    // Sends a command, to the page of `session` when given, and returns its result once
    // answered; throws TDevToolsError on an error answer or none within `timeout`.
    nlohmann::json Call(const std::string& method,
                        const nlohmann::json& params = nlohmann::json::object(),
                        const std::string& session = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Sends a command without waiting; Answer waits for it. Commands sent in one go are
    // handled in order.
    int Send(const std::string& method, const nlohmann::json& params = nlohmann::json::object(),
             const std::string& session = {});
    nlohmann::json Answer(int id, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Reads whatever has come, without waiting, and hands each event to the observer.
    void Pump();
    // Called with every event as it is read.
    std::function<void(const nlohmann::json&)> Observer;

    TChildProcess& Process() { return m_process; }

private:
    // Reads one message, waiting up to `timeout`; false when none came.
    bool ReadOne(std::chrono::milliseconds timeout);

    std::filesystem::path m_profile;
    int m_toBrowser{-1};
    int m_fromBrowser{-1};
    TChildProcess m_process;
    int m_nextId{1};
    std::string m_buffer;
    std::map<int, nlohmann::json> m_answers;
};
