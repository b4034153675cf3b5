// The failure box on X11: a small modal window of the back end's own that shows a failure's
// message, laid out and drawn by the Linux failure box (platform/linux/messagebox.h).
//
// Implements:
// - the box's window, transient for the main window, centred on it (or on the screen), titled with
//   the executable's name, no larger than the screen, at the main window's scale
// - its events turned into the box's neutral calls
// - the keyboard's focus asked for once the box can be seen
// - its picture put through a surface
// - the box destroyed by another client taken as Cancel
//
// The form windows take no input but go on painting while it is up.
#pragma once

#include "platform/linux/loop.h"
#include "platform/x11/connection.h"

#include <optional>
#include <string_view>

// Shows the box and runs the loop until it is answered: true for OK, false for Cancel. Without
// canContinue there is only OK. The box is centred on the main window where it has a place on the
// screen (in device pixels), and kept above it; it is laid out and drawn at `scale`, its text in a
// face of the device size. Throws Exception when no box can be made on this display.
bool ShowFailureBox(TLinuxWidgetSet& widgetSet, TX11Connection& connection, Window mainWindow,
                    std::optional<TAccessibleWindow::TPlace> mainPlace, std::string_view message,
                    bool canContinue, TScale scale = {});
