// Child processes of the end-to-end harness: started with extra environment, tied to the
// harness's life, waited for with a deadline and never left behind.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

class TChildProcess {
public:
    struct TOptions {
        // NAME=value, added to the harness's own; a bare NAME takes that variable away.
        std::vector<std::string> Environment;
        std::string LogFile;           // stdout and stderr go here; empty: /dev/null
        std::vector<int> InheritedFds; // descriptors the child keeps open
    };

    TChildProcess() = default;
    // Starts argv[0], searched in PATH. The child gets SIGKILL when the harness dies, so that a
    // crashed test run leaves no program behind. Throws std::runtime_error when it cannot start.
    // `placedFds` are descriptors the child gets at given numbers: {number in the child, the
    // harness's descriptor}.
    TChildProcess(const std::vector<std::string>& argv, const TOptions& options,
                  const std::vector<std::pair<int, int>>& placedFds = {});
    ~TChildProcess();
    TChildProcess(TChildProcess&& other) noexcept;
    TChildProcess& operator=(TChildProcess&& other) noexcept;
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    bool Running();

    // The wait status once the process has ended within the timeout, or nothing.
    std::optional<int> Wait(std::chrono::milliseconds timeout);

    // Ends the process: the signal first, SIGKILL after the grace period.
    void Stop(int signal, std::chrono::milliseconds grace);

private:
    bool Reap(int options);

    pid_t m_pid{-1};
    std::optional<int> m_status;
};

// "exit code 3", "killed by signal 9".
std::string DescribeWaitStatus(int status);

// Runs a program to its end and returns its wait status; throws when it outlives the timeout.
int RunToEnd(const std::vector<std::string>& argv, const TChildProcess::TOptions& options,
             std::chrono::milliseconds timeout);
