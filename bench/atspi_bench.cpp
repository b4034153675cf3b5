// What the native program's accessibility bridge costs: answers per second to a storm of
// pipelined calls of the kinds a screen reader makes, against a plain single-threaded sd-bus
// server answering the same calls on the same bus in the same run, and the program's CPU time
// while it idles with the bridge connected.
//
// Everything runs on a private desktop: a dbus-daemon session bus, at-spi2-core's launcher and
// its accessibility bus, and the program on a private Xvfb with the accessibility status on. The
// flood client (tests/e2e/client/atspi_flood.cpp) sends every call before it reads an answer and
// reads them all; its storms go to the program and to the yardstick (the same client's `serve`)
// in alternation, after one unmeasured storm each.
#include "harness/clientlines.h"
#include "harness/desktop.h"
#include "harness/options.h"
#include "harness/sessionbus.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

struct TOptions {
    std::filesystem::path Form1;
    std::filesystem::path Flood;
    std::filesystem::path LogDir{"."};
    int Rounds{10};
    int Calls{20000};
} Options;

using TLines = TClientLines;

std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string LogPath(const std::string& what)
{
    return (Options.LogDir / ("atspi_bench-" + what + ".log")).string();
}

// Runs the flood client to its end and returns what it said; it ends by itself once every answer
// came or none came for 20 s.
TLines Flood(const std::vector<std::string>& args, const std::vector<std::string>& environment)
{
    const std::string log = LogPath("client");
    std::vector<std::string> argv{Options.Flood.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunToEnd(argv, {environment, log, {}}, 300s);
    return ReadClientLines(log);
}

// The CPU time a process has used, user and system, in clock ticks.
long CpuTicks(pid_t pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const auto name = stat.rfind(')');
    if (name == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(name + 1));
    const std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    return field.size() < 13 ? -1 : std::stol(field[11]) + std::stol(field[12]);
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct TPeer {
    const char* Name;
    pid_t Pid;
    std::vector<double> Rates; // answers per second
    std::vector<double> CpuMs; // the peer's own CPU time per 1000 answers
    int Failures{0};
};

double LoadAverage()
{
    double load = 0;
    std::istringstream(ReadFile("/proc/loadavg")) >> load;
    return load;
}

int Run()
{
    TSessionBus bus(LogPath("bus"));
    TDesktop desktop(TBuild{}, Options.LogDir, "atspi_bench");
    std::vector<std::string> environment = bus.Environment();
    environment.push_back("DISPLAY=" + desktop.Display());
    environment.push_back("WAYLAND_DISPLAY");
    TChildProcess launcher = StartBusLauncher(environment, LogPath("launcher"));
    if (!PollUntil([&] { return Flood({"status"}, environment)["bus"] == "connected"; }, 20s, 20ms))
        throw std::runtime_error("the accessibility bus did not come up; see " +
                                 LogPath("launcher"));
    if (Flood({"enable"}, environment)["enabled"] != "ok" ||
        !PollUntil([&] { return Flood({"status"}, environment)["enabled"] == "on"; }, 20s, 20ms))
        throw std::runtime_error("the accessibility status could not be turned on; see " +
                                 LogPath("client"));

    TChildProcess program({Options.Form1.string()}, {environment, LogPath("program"), {}});
    TChildProcess server({Options.Flood.string(), "serve"}, {environment, LogPath("server"), {}});
    for (const auto& [name, pid] :
         {std::pair{"the program", program.Pid()}, std::pair{"the yardstick", server.Pid()}})
        if (!PollUntil(
                [&] {
                    return Flood({"connections", std::to_string(pid)},
                                 environment)["connections"] == "1";
                },
                60s, 50ms))
            throw std::runtime_error(std::string(name) + " did not connect to the bus within 60 s");

    // Idle with the bridge connected: what a desktop with a screen reader costs it by the hour.
    const long idleBefore = CpuTicks(program.Pid());
    const auto idleStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(5s); // the span measured
    const long idleTicks = CpuTicks(program.Pid()) - idleBefore;
    const double idleSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - idleStart).count();

    TPeer peers[] = {{"form1", program.Pid(), {}, {}}, {"sd-bus server", server.Pid(), {}, {}}};
    const double loadBefore = LoadAverage();
    for (int round = -1; round < Options.Rounds; ++round)
        for (TPeer& peer : peers) {
            const long before = CpuTicks(peer.Pid);
            const TLines lines = Flood(
                {"storm", std::to_string(peer.Pid), std::to_string(Options.Calls)}, environment);
            const long ticks = CpuTicks(peer.Pid) - before;
            const std::string expected =
                std::to_string(Options.Calls) + " " + std::to_string(Options.Calls);
            if (lines.count("storm") == 0 || lines.at("storm") != expected) {
                ++peer.Failures;
                std::fprintf(stderr, "%s: a storm ended with \"%s\" (%s); see %s\n", peer.Name,
                             lines.count("storm") ? lines.at("storm").c_str() : "nothing",
                             lines.count("failure") ? lines.at("failure").c_str() : "",
                             LogPath("client").c_str());
                continue;
            }
            if (round < 0)
                continue; // the warm-up
            peer.Rates.push_back(std::stod(lines.at("rate")));
            peer.CpuMs.push_back(1000.0 * 1000.0 * double(ticks) /
                                 (double(sysconf(_SC_CLK_TCK)) * Options.Calls));
        }
    const double loadAfter = LoadAverage();

    std::printf("%d storms of %d pipelined calls each, alternating; medians (min-max); "
                "load %.1f-%.1f\n\n",
                Options.Rounds, Options.Calls, loadBefore, loadAfter);
    std::printf("%-16s %10s %16s %22s\n", "", "answers/s", "(min-max)", "CPU ms per 1000");
    for (const TPeer& peer : peers) {
        const auto [low, high] = std::minmax_element(peer.Rates.begin(), peer.Rates.end());
        std::printf("%-16s %10.0f %8.0f-%-7.0f %22.1f\n", peer.Name, Median(peer.Rates),
                    peer.Rates.empty() ? 0.0 : *low, peer.Rates.empty() ? 0.0 : *high,
                    Median(peer.CpuMs));
    }
    const double program_ = Median(peers[0].Rates), yardstick = Median(peers[1].Rates);
    std::printf("\nratio (the server's rate / form1's): %.2f (goal: at most 1.5)\n",
                program_ > 0 ? yardstick / program_ : 0.0);
    std::printf("form1 idle with the bridge connected: %ld ticks in %.1f s (%.1f%% of a core; "
                "%ld ticks a second)\n",
                idleTicks, idleSeconds,
                100.0 * double(idleTicks) / (double(sysconf(_SC_CLK_TCK)) * idleSeconds),
                sysconf(_SC_CLK_TCK));

    server.Stop(SIGTERM, 5s);
    program.Stop(SIGTERM, 5s);
    StopBusLauncher(launcher);
    return peers[0].Failures + peers[1].Failures == 0 ? 0 : 1;
}

constexpr const char* Usage = "usage: %s --form1=PROGRAM --flood=atspi_flood [--logdir=DIR] "
                              "[--rounds=N] [--calls=N]\n";

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string value;
        if (TakeOption(arg, "--form1", Options.Form1) ||
            TakeOption(arg, "--flood", Options.Flood) ||
            TakeOption(arg, "--logdir", Options.LogDir))
            continue;
        if (TakeOption(arg, "--rounds", value) && std::stoi(value) > 0)
            Options.Rounds = std::stoi(value);
        else if (TakeOption(arg, "--calls", value) && std::stoi(value) > 0)
            Options.Calls = std::stoi(value);
        else {
            std::fprintf(stderr, Usage, argv[0]);
            return 2;
        }
    }
    if (Options.Form1.empty() || Options.Flood.empty()) {
        std::fprintf(stderr, Usage, argv[0]);
        return 2;
    }
    // The programs meet only the buses set up here.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                             "FORM1_ACCESSIBILITY", "WAYLAND_DISPLAY"})
        unsetenv(name);
    std::filesystem::create_directories(Options.LogDir);
    try {
        return Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "atspi_bench: %s\n", e.what());
        return 1;
    }
}
