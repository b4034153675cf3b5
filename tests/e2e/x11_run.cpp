// The X desktop's TForm1Run: XTest input, pixels read back from the server, and the failure box
// found by its title in the server's tree.
#include "x11_run.h"

#include "harness/form1_model.h"
#include "harness/testlog.h"

#include <cstdlib>
#include <stdexcept>

using namespace std::chrono_literals;

TXForm1Run::TXForm1Run(const TBuild& build, const std::filesystem::path& logDir,
                       const std::string& name, const std::filesystem::path& windowManager,
                       TWindowManagerKind kind)
    : TForm1Run(logDir), m_desktop(build, logDir, name, windowManager, kind),
      m_windowManager(!windowManager.empty())
{
    m_desktop.Runner().Prepare();
}

void TXForm1Run::Launch(const std::filesystem::path& exe,
                        const std::vector<std::string>& environment)
{
    m_exe = exe;
    if (environment.empty()) {
        m_program = m_desktop.Runner().Start(exe.string());
    } else {
        if (!m_desktop.Build().Native())
            throw std::logic_error("an environment of its own for a Windows build");
        std::vector<std::string> variables = m_desktop.Runner().Environment();
        variables.insert(variables.end(), environment.begin(), environment.end());
        m_program = TChildProcess({exe.string()}, {variables, m_desktop.ProgramLog(), {}});
    }
    const auto window = WaitForWindow(X(), Form1Title, 60s);
    if (!window)
        throw std::runtime_error("no window titled \"Form1\" appeared within 60 s (" +
                                 (m_program.Running() ? std::string("the program runs")
                                                      : std::string("the program ended")) +
                                 "); see " + m_desktop.ProgramLog());
    Window = *window;
    // Wine draws the window's frame inside its X window, so the client area lies within it; the
    // native window is the client area itself, framed only by a window manager.
    const auto client =
        m_desktop.Build().Native() ? std::optional(Window.Own) : Form1ClientArea(Window.Own);
    if (!client)
        throw std::runtime_error("a " + std::to_string(Window.Own.Width) + "x" +
                                 std::to_string(Window.Own.Height) +
                                 " window cannot frame a 400x300 client area");
    Client = *client;
}

std::string TXForm1Run::ProgramLog() const
{
    return ReadFile(m_desktop.ProgramLog());
}

void TXForm1Run::Wheel(bool vertical, int steps)
{
    const unsigned button =
        vertical ? (steps > 0 ? xbWheelDown : xbWheelUp) : (steps > 0 ? xbWheelRight : xbWheelLeft);
    X().Click(button, std::abs(steps));
}

void TXForm1Run::TypeKey(TKey key)
{
    X().KeyChord({key == TKey::A        ? "a"
                  : key == TKey::Enter  ? "Return"
                  : key == TKey::Escape ? "Escape"
                                        : "Tab"});
    X().Sync();
}

// With no window manager, Alt+F4 closes the window under Wine, which handles it itself; a native
// window is closed by what a window manager sends, a WM_DELETE_WINDOW.
std::string TXForm1Run::Close()
{
    if (m_windowManager || !m_desktop.Build().Native()) {
        // On a bare X server the keyboard follows the pointer.
        MoveToClient(BigX, 20);
        X().KeyChord({"Alt_L", "F4"});
    } else {
        X().SendDeleteWindow(Window.Id);
    }
    X().Sync();
    return Ended(30s);
}

std::optional<TBoxView> TXForm1Run::FindBox()
{
    const auto box = X().FindWindow(ApplicationTitle());
    return box ? std::optional(TBoxView{box->Id, box->Own}) : std::nullopt;
}

bool TXForm1Run::MoveBoxToCorner(const TBoxView& box)
{
    X().MoveWindow(box.Id, 0, 0);
    return PollUntil(
        [&] {
            const auto moved = FindBox();
            return moved && moved->Client.X == 0 && moved->Client.Y == 0;
        },
        5s);
}

void TXForm1Run::CheckWhileTheBoxIsUp(const TBoxView&)
{
    EXPECT_EQ(Settle(200ms), "");
}

void TXForm1Run::CheckLogAfterTheBox()
{
    EXPECT_EQ(ProgramLog().find("X error"), std::string::npos) << ProgramLog();
}

unsigned TXForm1Run::XButton(TButton button)
{
    switch (button) {
    case TButton::Left:
        return xbLeft;
    case TButton::Middle:
        return xbMiddle;
    case TButton::Right:
        return xbRight;
    case TButton::Back:
        return xbExtra1;
    default:
        return xbExtra2;
    }
}
