// The failure box on Wayland: the role of a window (window.h) that shows a failure's message,
// laid out and drawn by the Linux failure box (platform/linux/messagebox.h), with its nested
// modal loop.
//
// Implements:
// - the box's toplevel, parented to the main window, titled with the executable's name, app_id
//   "form1", of a fixed size that fits the smallest output (or a common screen while no output
//   has told its size);
// - the seat's pointer and keys (xkbcommon keysyms, held ones repeating) turned into the box's
//   neutral calls;
// - the close request taken as Cancel;
// - all of it at the main window's scale when it opens: laid out and drawn in device pixels, the
//   pointer's surface coordinates turned into them.
// The form windows take no input but go on painting while it is up.
#pragma once

#include "platform/wayland/geometry.h"
#include "platform/wayland/surface.h"

#include <optional>
#include <string_view>

class TLinuxWidgetSet;
class TWaylandConnection;
class TWaylandToplevel;

// Shows the box above `parent` (when there is one), no bigger than `output` (in surface
// coordinates) less a frame's room, at `scale`, and runs the loop until it is answered: true for
// OK, false for Cancel. Without canContinue there is only OK. Throws Exception when no box can be
// made.
bool ShowFailureBox(TLinuxWidgetSet& loop, TWaylandConnection& connection,
                    const TWaylandToplevel* parent, std::optional<TClientSize> output,
                    TWaylandScale scale, std::string_view message, bool canContinue);
