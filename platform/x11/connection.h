// The connection to the X server and what every window of the program is made with; it knows
// the windows only as event targets.
//
// Implements:
// - the display opened, a clear failure naming it when there is none, one line and exit code 1
//   when the server goes away, one line for each request it refuses;
// - the hidden client leader, the counterpart of the Windows application window, leading the
//   group of every window of the program;
// - the visual every window is made with: TrueColor where the screen has one, else DirectColor
//   with linear ramps;
// - the application icon as _NET_WM_ICON, every image of the icon file, decoded once the first
//   frame is on the screen;
// - the system colours and the screen's scale (Xft.dpi) from the X resource database, read again
//   when it changes;
// - each event handed to the window it is for (TX11EventTarget).
#pragma once

#include "platform/raster/raster.h"
#include "platform/scale.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A window of ours: the connection hands it the events of its X window.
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

// The scale desktops set for X11 programs: Xft.dpi over 96. 1 when the database has none, or
// one that is not a positive number of dots per inch.
TScale ResourceScale(XrmDatabase database);

class TX11Connection {
public:
    TX11Connection() = default;
    ~TX11Connection();
    TX11Connection(const TX11Connection&) = delete;
    TX11Connection& operator=(const TX11Connection&) = delete;

    // Opens the display named by DISPLAY, unless it is open; throws Exception naming it when it
    // cannot be opened or painted on.
    void Open();
    bool Opened() const { return m_display != nullptr; }

    Display* XDisplay() const { return m_display; }
    int Screen() const { return m_screen; }
    Window Root() const { return RootWindow(m_display, m_screen); }
    // What every window of the program is made with; not necessarily the screen's defaults.
    Visual* XVisual() const { return m_visual; }
    int XDepth() const { return m_depth; }
    Colormap XColormap() const { return m_colormap; }
    const TX11Atoms& Atoms() const { return m_atoms; }
    const TSystemColors& SystemColors() const { return m_systemColors; }
    // The screen's scale as the resources give it now; the windows follow it when they paint.
    TScale Scale() const { return m_scale; }

    void AddTarget(Window window, TX11EventTarget& target);
    void RemoveTarget(Window window);
    // Hands the event to its window; true when it changed the resources (the system colours or
    // the scale), which every window must then be painted again with.
    bool Deliver(const XEvent& event);

    // What every top-level window of the program carries: its class, process, machine, client
    // leader and the application icon.
    void SetProgramProperties(Window window);
    // Sets the icon file the windows are to carry; false, leaving the icon as it was, when its
    // directory is not a usable icon's. Once shown, `windows` take it at once.
    bool SetApplicationIcon(std::string_view iconFile, const std::vector<Window>& windows);
    // Once the main window's first frame is on the screen: decodes the application icon and
    // sets it on the leader and `windows`, and on each window made from now on.
    void ShowIcon(const std::vector<Window>& windows);

private:
    void LoadResources();
    // Throws Exception when the screen has no visual of red, green and blue pixels.
    void ChooseVisual(const std::string& displayName);
    // Sends the icon file's property (none for an empty file) to each window; the caller grabs the
    // server, as it goes in pieces.
    bool SendIcon(std::string_view iconFile, const std::vector<Window>& windows) const;
    // Sets the shown icon on each window, the server grabbed meanwhile.
    void SetIcons(const std::vector<Window>& windows) const;

    Display* m_display{nullptr};
    int m_screen{0};
    Visual* m_visual{nullptr};
    int m_depth{0};
    Colormap m_colormap{0};
    bool m_ownColormap{false};
    TX11Atoms m_atoms{};
    Window m_leader{0};
    std::string_view m_iconFile;        // the icon file the windows carry, empty for none
    std::string_view m_pendingIconFile; // the one to set on them once the icon is due
    bool m_iconPending{false};
    bool m_iconDue{false};
    TSystemColors m_systemColors{DefaultSystemColors()};
    TScale m_scale;
    std::vector<std::pair<Window, TX11EventTarget*>> m_targets;
};
