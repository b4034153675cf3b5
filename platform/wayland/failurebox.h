// The failure box on Wayland: a small modal toplevel of the back end's own that shows a failure's
// message, laid out and drawn by the Linux failure box (platform/linux/messagebox.h).
//
// Implements: the box's toplevel (toplevel.h), parented to the main window, titled with the
// executable's name, app_id "form1", of a fixed size that fits the smallest output (or a common
// screen while no output has told its size); the seat's pointer and keys (xkbcommon keysyms)
// turned into the box's neutral calls; its picture put through a Wayland surface; the close
// request taken as Cancel. The form windows take no input but go on painting while it is up.
#pragma once

#include <string_view>

class TWaylandWidgetSet;

// Shows the box and runs the loop until it is answered: true for OK, false for Cancel. Without
// canContinue there is only OK. Throws Exception when no box can be made.
bool ShowFailureBox(TWaylandWidgetSet& widgetSet, std::string_view message, bool canContinue);
