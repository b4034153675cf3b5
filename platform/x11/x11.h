// The X11 back end: the class library's windows, painting and event loop on Xlib.
//
// Implements: the connection to the display (a clear failure naming the display when there is
// none, one line and exit code 1 when the server goes away); the hidden client leader, the
// counterpart of the Windows application window, leading the group of every window of the
// program; the visual every window of the program is made with (TrueColor where the screen has
// one, else DirectColor with linear ramps); the application icon as _NET_WM_ICON, every image of
// the icon file; the system
// colours from the X resource database, read again when it changes; the event loop, one poll()
// over the X connection and the accessibility bridge's descriptors, painting damaged windows
// once no event waits; the failure box (failurebox.h); diagnostics on standard error. The form
// windows are in formwindow.h, the surface they paint on in surface.h, the accessibility bridge
// in platform/atspi/bridge.h.
#pragma once

#include "platform/atspi/bridge.h"
#include "platform/raster/raster.h"
#include "platform/widgetset.h"

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TX11FormWindow;

// A window of ours: the loop hands it the events of its X window.
class TX11EventTarget {
public:
    virtual void HandleEvent(const XEvent& event) = 0;

protected:
    ~TX11EventTarget() = default;
};

struct TX11Atoms {
    Atom WmProtocols;
    Atom WmDeleteWindow;
    Atom WmClientLeader;
    Atom NetWmPing;
    Atom NetWmName;
    Atom NetWmIconName;
    Atom Utf8String;
    Atom NetWmPid;
    Atom NetWmIcon;
    Atom NetWmWindowType;
    Atom NetWmWindowTypeNormal;
    Atom NetWmWindowTypeDialog;
    Atom NetWmState;
    Atom NetWmStateModal;
};

// The executable's file name, which titles what belongs to the program rather than to a form.
std::string ApplicationTitle();
// The program's name as an X resource instance name (WM_CLASS, the colour resources): the
// executable's name with the characters that separate or match resource names replaced.
std::string ResourceName();

class TX11WidgetSet : public TWidgetSet {
public:
    TX11WidgetSet();
    ~TX11WidgetSet() override;
    TX11WidgetSet(const TX11WidgetSet&) = delete;
    TX11WidgetSet& operator=(const TX11WidgetSet&) = delete;

    void Initialize() override;
    bool SetApplicationIcon(std::string_view iconFile) override;
    std::unique_ptr<TFormWindow> CreateFormWindow(TForm& form) override;
    void Run(TForm& mainForm) override;
    void Terminate() override;
    bool ShowException(std::string_view message, bool canContinue) override;
    void WriteDiagnostic(std::string_view line) override;

    // For the windows.
    Display* XDisplay() const { return m_display; }
    int Screen() const { return m_screen; }
    Window Root() const { return RootWindow(m_display, m_screen); }
    // What every window of the program is made with; not necessarily the screen's defaults.
    Visual* XVisual() const { return m_visual; }
    int XDepth() const { return m_depth; }
    Colormap XColormap() const { return m_colormap; }
    const TX11Atoms& Atoms() const { return m_atoms; }
    const TSystemColors& SystemColors() const { return m_systemColors; }
    TAccessibilityBridge* Bridge() const { return m_bridge.get(); }
    // Replaces the bridge Initialize made; for tests that watch what the windows tell it.
    void SetBridge(std::unique_ptr<TAccessibilityBridge> bridge) { m_bridge = std::move(bridge); }
    TX11FormWindow* MainWindow() const { return m_mainWindow; }
    // While a modal box is up, the form windows take no input.
    bool Modal() const { return m_modalDepth > 0; }

    void AddTarget(Window window, TX11EventTarget& target);
    void RemoveTarget(Window window);
    void FormWindowGone(TX11FormWindow& window);
    // What every top-level window of the program carries: its class, process, machine, client
    // leader and the application icon.
    void SetProgramProperties(Window window);
    // Once the main window's first frame is on the screen: decodes the application icon and
    // sets it on every window, and on each window made from now on.
    void ShowIcon();
    // Runs the loop until done turns true or the program is terminated; for modal boxes.
    void RunModal(const bool& done);

private:
    // Until the modal box's done, or without one until the main window closes; either way until
    // the program is terminated.
    bool LoopEnds(const bool* done) const;
    void PumpOnce(const bool* done);
    void DeliverEvent(const XEvent& event);
    void PaintDamaged();
    void LoadSystemColors();
    // Throws Exception when the screen has no visual of red, green and blue pixels.
    void ChooseVisual(const std::string& displayName);
    void SetIcon(Window window) const;

    Display* m_display{nullptr};
    int m_screen{0};
    Visual* m_visual{nullptr};
    int m_depth{0};
    Colormap m_colormap{0};
    bool m_ownColormap{false};
    TX11Atoms m_atoms{};
    Window m_leader{0};
    std::vector<unsigned long> m_icon; // _NET_WM_ICON's value, empty for none
    std::string m_iconFile;            // the icon file still to decode into m_icon
    bool m_iconPending{false};
    bool m_iconDue{false};
    TSystemColors m_systemColors{DefaultSystemColors()};
    std::unique_ptr<TAccessibilityBridge> m_bridge;
    std::vector<std::pair<Window, TX11EventTarget*>> m_targets;
    std::vector<TX11FormWindow*> m_formWindows;
    TX11FormWindow* m_mainWindow{nullptr};
    bool m_hasMainWindow{false};
    bool m_terminated{false};
    int m_modalDepth{0};
};
