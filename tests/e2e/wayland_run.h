// The native program running on a private headless sway: the Wayland driver's TForm1Run, which
// the accessibility driver shares. Input goes through the compositor's seat by the harness's
// virtual pointer and keyboard; pixels are read back from the compositor's output.
#pragma once

#include "form1_run.h"
#include "harness/wlsession.h"

#include <filesystem>
#include <string>
#include <vector>

// sway floats Form1, as a desktop with stacking windows shows it.
inline const std::string FloatingConfig = "for_window [app_id=\"form1\"] floating enable";

// Wayland has no resource database: the program paints with the default button face.
std::uint32_t WaylandButtonFace();

// The failure box as the program must show it: the same layout and picture, drawn by the same
// code in the same font, with the room the program leaves on sway's output for a frame.
TImage RenderFailureBox(const std::string& message);

class TWaylandRun : public TForm1Run {
public:
    // Starts the compositor; the program starts with Launch.
    TWaylandRun(const std::filesystem::path& logDir, const std::string& name,
                const std::string& swayConfig = FloatingConfig);

    // Starts `exe` with `environment` added and waits for its toplevel; throws
    // std::runtime_error when it does not come up.
    void Launch(const std::filesystem::path& exe, const std::vector<std::string>& environment = {});

    TSway& Sway() { return m_sway; }
    TVirtualPointer& Pointer() { return m_sway.Pointer(); }
    TChildProcess& Program() override { return m_program; }
    std::string ProgramLog() const override;
    unsigned long WindowId() const override { return static_cast<unsigned long>(View.Id); }
    std::vector<std::string> DesktopEnvironment() const override
    {
        return {"WAYLAND_DISPLAY=" + m_sway.Socket(), "DISPLAY"};
    }
    // The program cannot know where the compositor placed it.
    bool KnowsItsPlace() const override { return false; }

    // Reads the toplevel's place until it stands still.
    bool FindView(std::chrono::milliseconds timeout);

    void MoveTo(int x, int y) override { Pointer().MoveTo(x, y); }
    void Press(TButton button) override { Pointer().Press(WaylandButton(button)); }
    void Release(TButton button) override { Pointer().Release(WaylandButton(button)); }
    void Click(TButton button, int count = 1) override
    {
        Pointer().Click(WaylandButton(button), count);
    }
    void Wheel(bool vertical, int steps) override { Pointer().Wheel(vertical, steps); }
    // sway's seat has the harness's keyboard, made before the program starts so that its window
    // gets the keyboard's focus when it comes up, as on a desktop.
    void TypeKey(TKey key) override;

    TScreenRect ClientArea() const override { return View.Client; }
    TScreenRect Outer() const override { return View.Container; }
    TImage GrabClient() override { return m_sway.Grab(View.Client); }
    std::uint32_t ButtonFace() const override { return WaylandButtonFace(); }

    std::string Close() override;
    // sway's kill is a toplevel's close request.
    void RequestClose() override { Kill(View.Id); }
    bool WindowShown() override { return m_sway.FindView("form1").has_value(); }

    // The failure box is a second toplevel, titled after the executable.
    std::optional<TBoxView> FindBox() override;
    void CloseBox(const TBoxView& box) override { Kill(static_cast<long>(box.Id)); }
    bool MoveBoxToCorner(const TBoxView& box) override;
    void CheckBoxShown(const TBoxView& box) override;
    void CheckWhileTheBoxIsUp(const TBoxView& box) override;

    // Off the client area, floating or tiled: sway draws its cursor into the frames grim reads.
    void Park() { Pointer().MoveTo(TSway::OutputWidth - 1, 0); }

    TSwayView View;

protected:
    void BeforeGrab() override { Park(); }

private:
    static unsigned WaylandButton(TButton button);
    void Kill(long id) { m_sway.Message({"[con_id=" + std::to_string(id) + "]", "kill"}); }

    TSway m_sway;
    std::string m_boxTitle;
    TChildProcess m_program;
};
