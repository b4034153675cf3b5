// The failure box.
#include "platform/x11/failurebox.h"

std::optional<bool> ShowFailureBox(TX11WidgetSet&, std::string_view, bool)
{
    return std::nullopt;
}
