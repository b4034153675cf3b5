// Creating the harness's Wine prefix and running programs in it.
#include "wine.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

constexpr const char* ReadyStamp = ".form1-harness-ready";

std::string RegistryColor(std::uint32_t bgr)
{
    return std::to_string(bgr & 0xFF) + " " + std::to_string((bgr >> 8) & 0xFF) + " " +
           std::to_string((bgr >> 16) & 0xFF);
}

} // namespace

TWinePrefix::TWinePrefix(std::filesystem::path directory, TWineRuntime runtime, std::string display,
                         std::string logFile)
    : m_directory(std::move(directory)), m_runtime(std::move(runtime)),
      m_display(std::move(display)), m_logFile(std::move(logFile))
{
}

TWinePrefix::~TWinePrefix()
{
    try {
        Shutdown();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "could not end the Wine processes: %s\n", e.what());
    }
}

std::vector<std::string> TWinePrefix::Environment() const
{
    return {
        "WINEPREFIX=" + m_directory.string(),
        "WINEARCH=" + m_runtime.Arch,
        "DISPLAY=" + m_display,
        // Wine's own messages off, but the program's debug output, where it writes its
        // diagnostics, on: Wine 8 logs that as a warning of its seh channel, not on debugstr.
        "WINEDEBUG=-all,warn+seh",
        // No runtime or browser installers, no desktop menu entries: offline and quiet.
        "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d",
    };
}

void TWinePrefix::RunWine(const std::vector<std::string>& argv, std::chrono::seconds timeout) const
{
    const int status = RunToEnd(argv, {Environment(), m_logFile, {}}, timeout);
    if (status != 0)
        throw std::runtime_error(argv[0] + " " + argv[1] + " failed with " +
                                 DescribeWaitStatus(status) + "; see " + m_logFile);
}

void TWinePrefix::Prepare()
{
    const std::string settings =
        "WINEARCH=" + m_runtime.Arch +
        " Marlett Decorated=N Managed=N ButtonFace=" + RegistryColor(HarnessButtonFace) + "\n";
    std::stringstream stamp;
    stamp << std::ifstream(m_directory / ReadyStamp).rdbuf();
    if (stamp.str() == settings)
        return;
    // A prefix without the stamp was left half made by an interrupted run, or has other settings.
    std::filesystem::remove_all(m_directory);
    std::filesystem::create_directories(m_directory.parent_path());

    RunWine({m_runtime.Loader, "wineboot", "--init"}, std::chrono::seconds(180));
    const char* x11 = R"(HKCU\Software\Wine\X11 Driver)";
    // Wine draws the frame, so the X window is the whole window at its outer corner.
    RunWine(
        {m_runtime.Loader, "reg", "add", x11, "/v", "Decorated", "/t", "REG_SZ", "/d", "N", "/f"},
        std::chrono::seconds(60));
    // Wine places and stacks the windows itself: with no window manager on the server, a
    // managed window would wait two seconds for one on every close.
    RunWine({m_runtime.Loader, "reg", "add", x11, "/v", "Managed", "/t", "REG_SZ", "/d", "N", "/f"},
            std::chrono::seconds(60));
    RunWine({m_runtime.Loader, "reg", "add", R"(HKCU\Control Panel\Colors)", "/v", "ButtonFace",
             "/t", "REG_SZ", "/d", RegistryColor(HarnessButtonFace), "/f"},
            std::chrono::seconds(60));
    // Wine draws the caption buttons with Marlett and looks for it only in the prefix; without
    // it they show as "0 1 r".
    if (!std::filesystem::exists(FORM1_WINE_MARLETT))
        throw std::runtime_error(std::string("no ") + FORM1_WINE_MARLETT + " (Debian: fonts-wine)");
    std::filesystem::copy_file(FORM1_WINE_MARLETT,
                               m_directory / "drive_c" / "windows" / "Fonts" / "marlett.ttf",
                               std::filesystem::copy_options::overwrite_existing);
    // The server writes the registry out when it ends.
    RunWine({"wineserver", "--wait"}, std::chrono::seconds(60));

    std::ofstream(m_directory / ReadyStamp) << settings;
}

TChildProcess TWinePrefix::Start(const std::string& exe, const std::vector<std::string>& args,
                                 const std::string& logFile) const
{
    std::vector<std::string> argv{m_runtime.Loader, exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return TChildProcess(argv, {Environment(), logFile.empty() ? m_logFile : logFile, {}});
}

void TWinePrefix::Shutdown()
{
    if (!std::filesystem::exists(m_directory))
        return;
    // Fails harmlessly when no server runs.
    RunToEnd({"wineserver", "--kill"}, {Environment(), m_logFile, {}}, std::chrono::seconds(30));
    RunToEnd({"wineserver", "--wait"}, {Environment(), m_logFile, {}}, std::chrono::seconds(30));
}
