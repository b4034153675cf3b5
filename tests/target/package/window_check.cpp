// Starts an installed program on a private Xvfb and checks what a user sees of it: the window
// "Form1" at its place and size, its buttons raised as the headless render paints them, a click
// turning the large one over, and exit code 0 once the window is asked to close.
//   package_window_check --logdir=DIR -- COMMAND [ARGS...]
// The command is the program as the package installed it, e.g. chroot ROOT /usr/bin/form1.
#include "harness/form1_model.h"
#include "harness/options.h"
#include "harness/runner.h"
#include "harness/xvfb.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

template <class F> auto PollUntil(F condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto result = condition();
        if (result || std::chrono::steady_clock::now() >= deadline)
            return result;
        std::this_thread::sleep_for(50ms);
    }
}

// The client area once it shows the state, or why not: the last picture's difference.
std::string ExpectPicture(TXSession& x, const TScreenRect& client, const TForm1State& state,
                          const std::string& what)
{
    const TImage expected = RenderForm1Client(state, HarnessButtonFace);
    TImage actual;
    PollUntil(
        [&] {
            actual = x.Grab(client);
            return actual == expected;
        },
        10s);
    if (actual == expected)
        return {};
    return what + ": " + DescribeDifference(expected, actual);
}

std::string Check(const std::vector<std::string>& command, const std::filesystem::path& logDir)
{
    std::filesystem::create_directories(logDir);
    TXvfb server(1024, 768, (logDir / "xvfb.log").string());
    TXSession x(server.Display());
    // The harness's unusual button face: a match proves the program read the X resources.
    char face[16];
    std::snprintf(face, sizeof face, "#%02x%02x%02x", HarnessButtonFace & 0xFF,
                  (HarnessButtonFace >> 8) & 0xFF, (HarnessButtonFace >> 16) & 0xFF);
    x.SetResources(std::string("*btnFace: ") + face + "\n");

    const std::string log = (logDir / "program.log").string();
    TChildProcess program(command, {TNativeRunner(server.Display(), log).Environment(), log, {}});
    const auto window = PollUntil([&] { return x.FindWindow(Form1Title); }, 60s);
    if (!window)
        return program.Running() ? "no window \"Form1\" within 60 s; see " + log
                                 : "the program ended without a window; see " + log;

    // No window manager: the window's own corner is where it asked to be.
    const TScreenRect expected{Form1Left, Form1Top, Form1ClientWidth, Form1ClientHeight};
    if (window->Own != expected)
        return "the window is " + std::to_string(window->Own.Width) + "x" +
               std::to_string(window->Own.Height) + " at (" + std::to_string(window->Own.X) + ", " +
               std::to_string(window->Own.Y) + "), not 400x300 at (606, 201)";
    std::printf("window \"Form1\": 400x300 at (606, 201)\n");

    if (auto problem = ExpectPicture(x, window->Own, {}, "both buttons raised"); !problem.empty())
        return problem;
    std::printf("pixels: both buttons raised, as the headless render paints them\n");

    // Inside the large button and outside the small one.
    x.MoveTo(window->Own.X + 250, window->Own.Y + 125);
    x.Click(xbLeft);
    x.Sync();
    if (auto problem =
            ExpectPicture(x, window->Own, {false, true}, "after a click on the large button");
        !problem.empty())
        return problem;
    std::printf("pixels: a click turns the large button over\n");

    x.SendDeleteWindow(window->Id);
    const auto status = program.Wait(10s);
    if (!status)
        return "the program did not end within 10 s of WM_DELETE_WINDOW";
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return "the program ended with " + DescribeWaitStatus(*status) + " on WM_DELETE_WINDOW";
    std::printf("closed: exit code 0\n");
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    std::string logDir = "logs";
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            command.assign(argv + i + 1, argv + argc);
            break;
        }
        if (!TakeOption(arg, "--logdir", logDir)) {
            std::fprintf(stderr, "package_window_check: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (command.empty()) {
        std::fprintf(stderr, "usage: package_window_check --logdir=DIR -- COMMAND [ARGS...]\n");
        return 2;
    }
    try {
        const std::string problem = Check(command, logDir);
        if (problem.empty())
            return 0;
        std::fprintf(stderr, "package_window_check: %s\n", problem.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "package_window_check: %s\n", e.what());
    }
    return 1;
}
