// The failure box: a small modal window of the back end's own that shows a failure's message in
// a real font, with OK and Cancel drawn on it.
#pragma once

#include <optional>
#include <string_view>

class TX11WidgetSet;

// Shows the box and runs the loop until it is answered: true for OK, false for Cancel. Without
// canContinue there is only OK. Nothing when no box can be made on this display.
std::optional<bool> ShowFailureBox(TX11WidgetSet& widgetSet, std::string_view message,
                                   bool canContinue);
