// The system colours as X resources: names after the Windows system colours, looked up in the
// resource database that users set with xrdb, the defaults where it says nothing.
#pragma once

#include "platform/raster/raster.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

// The resource of one system colour: looked up as <program>.<Name>, class Form1.<Class>.
struct TSystemColorResource {
    const char* Name; // null for the index without a colour of its own
    const char* Class;
};

// By system colour index.
const std::array<TSystemColorResource, std::tuple_size_v<TSystemColors>>& SystemColorResources();

// Turns a resource's value into a colour, or nothing when it names none.
using TColorParser = std::function<std::optional<TColor>(const std::string& text)>;

// The colour a text names on a display, by XParseColor's rules (#rrggbb, rgb:r/g/b, names).
std::optional<TColor> ParseDisplayColor(Display* display, Colormap colormap,
                                        const std::string& text);

// The system colours the database sets for the program of that resource instance name, the
// defaults for the rest. A value that is no colour costs one line through diagnostic and keeps
// the default. A null database sets nothing.
TSystemColors ReadSystemColors(XrmDatabase database, const std::string& instance,
                               const TColorParser& parse,
                               const std::function<void(const std::string&)>& diagnostic);
