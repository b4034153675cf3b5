// The Win32 back end's accessible object: a form window's client area as an IAccessible whose
// simple-element children are the form's drawn widgets, answered from the neutral descriptions.
//
// Implements:
// - the tree (child ids 1..n in list order), names, roles (a toggle button is a push button,
//   STATE_SYSTEM_PRESSED while down), screen locations in device pixels, hit tests that agree with
//   mouse releases, navigation among the children, and default actions, which the window's loop
//   runs after the call has answered
//
// Whatever concerns the client area itself comes from the system's standard object for it. A
// failure inside the program becomes E_OUTOFMEMORY or E_FAIL, never an exception in the caller.
// After Disconnect every call fails with RPC_E_DISCONNECTED.
#pragma once

#include <windows.h>

#include <oleacc.h>

class TForm;
class TScale;

// Posted to a form window by its accessible object: the default action of the widget whose index
// is wParam, run from the event loop so that the client's call never waits on a handler.
constexpr UINT DefaultActionMessage = WM_APP + 1;

// Creates the object for a window whose client area shows the form at `scale` (the window's,
// which outlives the object's connection), with one reference, which the caller owns. Null when
// the system cannot make its standard object for the client area.
IAccessible* CreateFormAccessible(HWND window, TForm& form, const TScale& scale);

// The window is going away: the object lets go of it and of the form, and remote clients lose
// their connection. The caller still owns its reference.
void DisconnectFormAccessible(IAccessible* accessible);
