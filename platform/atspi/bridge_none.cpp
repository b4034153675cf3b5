// The accessibility bridge of a build without one: the back end runs without assistive
// technology.
#include "platform/atspi/bridge.h"

std::unique_ptr<TAccessibilityBridge> CreateAccessibilityBridge(void (*)(const std::string&),
                                                                const std::string&)
{
    return nullptr;
}
