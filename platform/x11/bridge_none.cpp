// The accessibility bridge of a build without one: the back end runs without assistive
// technology.
#include "platform/x11/bridge.h"

std::unique_ptr<TX11AccessibilityBridge> CreateAccessibilityBridge(void (*)(const std::string&),
                                                                   const std::string&)
{
    return nullptr;
}
