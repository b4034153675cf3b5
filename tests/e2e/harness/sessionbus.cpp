// Bringing up a private session bus and the accessibility bus launcher, and taking them down.
#include "sessionbus.h"

#include "desktop.h"

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

using namespace std::chrono_literals;

TSessionBus::TSessionBus(const std::string& logFile)
{
    char dir[] = "/tmp/form1-bus-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error("cannot make a directory for the session bus");
    // Must be set before Environment() is called below, which builds its entries from it.
    m_dir = dir;
    const std::string address = "unix:path=" + (m_dir / "bus").string();
    // With --nofork the daemon stays the direct child, so m_daemon can stop it.
    m_daemon = TChildProcess(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
        {Environment(), logFile, {}});
    if (!PollUntil([&] { return std::filesystem::exists(m_dir / "bus"); }, 10s, 10ms))
        throw std::runtime_error("the session bus did not come up within 10 s; see " + logFile);
    // Set once the socket exists; children started later inherit it through the harness's
    // environment.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

TSessionBus::~TSessionBus()
{
    // The address goes first, so that no later child is sent to a dead bus. The daemon ends before
    // its directory is removed, and the error code keeps the destructor from throwing.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    m_daemon.Stop(SIGTERM, 2s);
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

std::vector<std::string> TSessionBus::Environment() const
{
    return {"XDG_RUNTIME_DIR=" + m_dir.string(), "GSETTINGS_BACKEND=memory"};
}

TChildProcess StartBusLauncher(const std::vector<std::string>& environment,
                               const std::string& logFile)
{
    // The launcher leaves the bus it started running when it is stopped alone.
    return TChildProcess({"setsid", BusLauncher, "--launch-immediately"},
                         {environment, logFile, {}});
}

void StopBusLauncher(TChildProcess& launcher)
{
    // Reaches the whole group, the bus included; Stop then waits for the launcher and reaps it.
    if (launcher.Pid() > 0)
        killpg(launcher.Pid(), SIGTERM);
    launcher.Stop(SIGTERM, 5s);
}
