// The application icon as the registry entry "MAINICON" takes it.
#pragma once

#include "platform/resources.h"

// The icon file app.ico cut into pieces that, joined in order, give it byte for byte: views of
// one array of the executable's, one after another, which the registry enters without a copy.
// The build generates them from the file.
extern const TStaticPieces<82> MainIconPieces;
