// The program of one build (a Windows build under Wine, or the native one) running on an X
// desktop of the harness's own, an Xvfb maybe with a window manager: the X driver's TForm1Run,
// which the accessibility driver shares.
#pragma once

#include "form1_run.h"
#include "harness/desktop.h"

#include <filesystem>
#include <string>
#include <vector>

class TXForm1Run : public TForm1Run {
public:
    // Makes the desktop; with `windowManager`, openbox (or the kind given) runs there with that
    // configuration. The program starts with Launch.
    TXForm1Run(const TBuild& build, const std::filesystem::path& logDir, const std::string& name,
               const std::filesystem::path& windowManager = {},
               TWindowManagerKind kind = TWindowManagerKind::Openbox);

    // Starts `exe` with `environment` added (a native program's only) and waits for its window;
    // throws std::runtime_error when it does not come up.
    void Launch(const std::filesystem::path& exe, const std::vector<std::string>& environment = {});

    TXSession& X() { return m_desktop.X(); }
    TRunner& Runner() { return m_desktop.Runner(); }
    const std::string& Display() const { return m_desktop.Display(); }
    TChildProcess& Program() override { return m_program; }

    // The executable's name: Wine's caption of the application's own window, and the native
    // failure box's title.
    std::string ApplicationTitle() const { return m_exe.stem().string(); }

    // What the program wrote so far: standard output and error, and under Wine its debug output.
    std::string ProgramLog() const override;
    unsigned long WindowId() const override { return Window.Id; }
    std::vector<std::string> DesktopEnvironment() const override
    {
        return {"DISPLAY=" + m_desktop.Display()};
    }
    void Flush() override { X().Sync(); }

    void MoveTo(int x, int y) override { X().MoveTo(x, y); }
    void Press(TButton button) override { X().Press(XButton(button)); }
    void Release(TButton button) override { X().Release(XButton(button)); }
    void Click(TButton button, int count = 1) override { X().Click(XButton(button), count); }
    void Wheel(bool vertical, int steps) override;
    void TypeKey(TKey key) override;

    TScreenRect ClientArea() const override { return Client; }
    TScreenRect Outer() const override { return Window.Outer; }
    TImage GrabClient() override { return X().Grab(Client); }
    std::uint32_t ButtonFace() const override { return HarnessButtonFace; }

    // Alt+F4 where Wine or the window manager handles it, otherwise the WM_DELETE_WINDOW that a
    // window manager would send.
    std::string Close() override;
    void RequestClose() override { X().SendDeleteWindow(Window.Id); }
    bool WindowShown() override { return X().FindWindow(Form1Title).has_value(); }

    // The native failure box is titled after the executable.
    std::optional<TBoxView> FindBox() override;
    void CloseBox(const TBoxView& box) override { X().SendDeleteWindow(box.Id); }
    bool MoveBoxToCorner(const TBoxView& box) override;
    // The click went nowhere meanwhile.
    void CheckWhileTheBoxIsUp(const TBoxView& box) override;
    void CheckLogAfterTheBox() override;

    TTopLevel Window;
    TScreenRect Client;

protected:
    void BeforeGrab() override { X().Sync(); }

private:
    static unsigned XButton(TButton button);

    TDesktop m_desktop;
    std::filesystem::path m_exe;
    bool m_windowManager;
    TChildProcess m_program;
};
