// The failure box: a small modal window of the back end's own that shows a failure's message in
// a real font (Xft, DejaVu Sans), with OK and Cancel drawn on it.
//
// Implements: a fixed layout computed from the text's extents (lines wrapped at a fixed width);
// Enter for the focused button (OK at first), Escape and closing the box for Cancel, Tab and the
// arrow keys to move between the buttons, a click on a button; the box transient for the main
// window, centred on it (or on the screen), titled with the executable's name; the form windows
// take no input but go on painting while it is up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TX11WidgetSet;

// Shows the box and runs the loop until it is answered: true for OK, false for Cancel. Without
// canContinue there is only OK. Nothing when no box can be made on this display.
std::optional<bool> ShowFailureBox(TX11WidgetSet& widgetSet, std::string_view message,
                                   bool canContinue);

// The message's lines as the box shows them: broken at line feeds, then wherever a line is wider
// than maxWidth by `width`, at a space where there is one. Malformed UTF-8 becomes U+FFFD.
std::vector<std::string> WrapText(std::string_view text, int maxWidth,
                                  const std::function<int(const std::string&)>& width);
