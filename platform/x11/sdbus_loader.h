// libsystemd's D-Bus functions, loaded when the accessibility bridge first needs them instead of
// with the program: most runs never start the bridge, and loading the library (and the
// compression and crypto libraries it pulls in) costs start-up time and memory.
//
// sdbus_loader.cpp defines the sd-bus functions the bridge calls; each finds its counterpart in
// libsystemd on its first call. Until the library is loaded, nothing of it is in the process.
#pragma once

#include <string>

// Loads libsystemd on the first call. Empty when it is loaded, else why it cannot be.
const std::string& SdBusLoadError();
