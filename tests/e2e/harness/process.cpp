// Starting, waiting for and stopping the harness's child processes.
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts a child by fork and exec, and learns through a pipe whether the exec worked before the
// constructor returns. From then on m_pid and m_status hold the state: a positive pid without a
// status is a child still to be reaped. Running, Wait and Stop all come down to Reap, which stores
// the status, and once it is stored no further signal goes to that pid, which the system may have
// given to another process.
extern char** environ;

namespace {

// Entries in `extra` win over the harness's own. The comparison includes the "=", so "DISPLAY=:5"
// replaces DISPLAY but leaves a variable named DISPLAY_X alone.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra)
{
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string current(*entry);
        const std::string name = current.substr(0, current.find('='));
        bool overridden = false;
        for (const std::string& e : extra)
            overridden = overridden || e == name || e.compare(0, name.size() + 1, name + "=") == 0;
        if (!overridden)
            merged.push_back(current);
    }
    // Bare names have done their work above by dropping the inherited entry, so they are not
    // passed on.
    for (const std::string& e : extra)
        if (e.find('=') != std::string::npos)
            merged.push_back(e);
    return merged;
}

// The pointers lead into `strings`, which must outlive them unchanged. The closing null is how
// exec finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& argv, const TOptions& options,
                             const std::vector<std::pair<int, int>>& placedFds)
{
    if (argv.empty())
        throw std::runtime_error("no program to start");
    // All of this is built before the fork, because the child may not allocate.
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = MergedEnvironment(options.Environment);
    std::vector<char*> argPointers = Pointers(args);
    std::vector<char*> envPointers = Pointers(environment);

    const std::string logFile = options.LogFile.empty() ? "/dev/null" : options.LogFile;
    // Appending lets several children share one log without overwriting each other. The descriptor
    // itself closes on exec; its copies on stdout and stderr stay open.
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0)
        throw std::runtime_error("cannot open " + logFile + ": " + std::strerror(errno));

    // Tells the parent why exec failed, through a pipe that a successful exec closes.
    int execError[2];
    if (pipe2(execError, O_CLOEXEC) != 0) {
        close(log);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }

    // If the harness dies between the fork and the prctl, no death signal will come. The child
    // then sees another parent than this one and quits.
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        // Clears close-on-exec in the child's own table; the harness's descriptors keep their
        // flag.
        for (int fd : options.InheritedFds)
            fcntl(fd, F_SETFD, 0);
        // Moved above every target number first, so that no dup2 closes a source still needed;
        // no allocation here, since the harness may have other threads.
        int moved[16];
        const std::size_t count = std::min(placedFds.size(), std::size(moved));
        // With {3, 4} and {4, 3}, a direct dup2 onto 3 would lose the source of the second pair.
        // The copies made here close on exec, while the placed numbers stay open.
        for (std::size_t i = 0; i < count; ++i)
            moved[i] = fcntl(placedFds[i].second, F_DUPFD_CLOEXEC, 64);
        for (std::size_t i = 0; i < count; ++i)
            dup2(moved[i], placedFds[i].first);
        execvpe(argPointers[0], argPointers.data(), envPointers.data());
        const int error = errno;
        [[maybe_unused]] const ssize_t written = write(execError[1], &error, sizeof error);
        _exit(127);
    }
    // Saved at once, since close may change errno.
    const int forkError = errno;
    close(log);
    // While the parent held a write end, the read below would not see the end of the pipe and
    // would hang after a successful exec.
    close(execError[1]);
    if (m_pid < 0) {
        close(execError[0]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(forkError));
    }
    int error = 0;
    const ssize_t got = read(execError[0], &error, sizeof error);
    close(execError[0]);
    if (got == sizeof error) {
        // The destructor does not run for a constructor that throws, so the failed child is
        // collected here.
        Reap(0);
        m_pid = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
}

TChildProcess::~TChildProcess()
{
    if (m_pid > 0 && !m_status)
        Stop(SIGKILL, std::chrono::seconds(5));
}

TChildProcess::TChildProcess(TChildProcess&& other) noexcept
    : m_pid(other.m_pid), m_status(other.m_status)
{
    other.m_pid = -1;
    other.m_status.reset();
}

TChildProcess& TChildProcess::operator=(TChildProcess&& other) noexcept
{
    // Assigning an object to itself must not kill its own child.
    if (this != &other) {
        if (m_pid > 0 && !m_status)
            Stop(SIGKILL, std::chrono::seconds(5));
        m_pid = other.m_pid;
        m_status = other.m_status;
        other.m_pid = -1;
        other.m_status.reset();
    }
    return *this;
}

// With 0 this blocks until the child ends; with WNOHANG it returns false at once while the child
// runs. A wait broken off by a signal is repeated.
bool TChildProcess::Reap(int options)
{
    int status = 0;
    pid_t result;
    do
        result = waitpid(m_pid, &status, options);
    while (result < 0 && errno == EINTR);
    if (result == m_pid) {
        m_status = status;
        return true;
    }
    return false;
}

bool TChildProcess::Running()
{
    if (m_pid <= 0 || m_status)
        return false;
    return !Reap(WNOHANG);
}

// The state is checked before the deadline, so a zero timeout is a single poll. Later calls return
// the stored status again.
std::optional<int> TChildProcess::Wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_status;
}

void TChildProcess::Stop(int signal, std::chrono::milliseconds grace)
{
    if (!Running())
        return;
    kill(m_pid, signal);
    if (!Wait(grace)) {
        // SIGKILL cannot be caught or ignored, so the wait without a deadline is acceptable here.
        kill(m_pid, SIGKILL);
        Reap(0);
    }
}

std::string DescribeWaitStatus(int status)
{
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

int RunToEnd(const std::vector<std::string>& argv, const TChildProcess::TOptions& options,
             std::chrono::milliseconds timeout)
{
    TChildProcess process(argv, options);
    // On a timeout the exception unwinds `process`, whose destructor kills the child.
    if (const auto status = process.Wait(timeout))
        return *status;
    throw std::runtime_error(argv[0] + " did not end within " +
                             std::to_string(timeout.count() / 1000) + " s");
}
