// The X11 back end's library, Xlib, opened when the back end first connects rather than at
// start-up, so that a run on another back end does not map it.
#pragma once

#include "platform/linux/library.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>

#include <string>

// What the back end calls of Xlib, by the names without their leading X. The macros of Xlib's
// headers that read the display or an image (ConnectionNumber, DefaultScreen, XPutPixel,
// XDestroyImage) call nothing here.
#define FORM1_XLIB_FUNCTIONS(ENTRY)                                                                \
    ENTRY(X, AllocSizeHints)                                                                       \
    ENTRY(X, ChangeProperty)                                                                       \
    ENTRY(X, CloseDisplay)                                                                         \
    ENTRY(X, CreateColormap)                                                                       \
    ENTRY(X, CreateGC)                                                                             \
    ENTRY(X, CreateImage)                                                                          \
    ENTRY(X, CreateSimpleWindow)                                                                   \
    ENTRY(X, CreateWindow)                                                                         \
    ENTRY(X, DeleteProperty)                                                                       \
    ENTRY(X, DestroyWindow)                                                                        \
    ENTRY(X, DisplayName)                                                                          \
    ENTRY(X, EventsQueued)                                                                         \
    ENTRY(X, FillRectangle)                                                                        \
    ENTRY(X, Flush)                                                                                \
    ENTRY(X, Free)                                                                                 \
    ENTRY(X, FreeColormap)                                                                         \
    ENTRY(X, FreeGC)                                                                               \
    ENTRY(X, GetErrorText)                                                                         \
    ENTRY(X, GetWindowProperty)                                                                    \
    ENTRY(X, GrabServer)                                                                           \
    ENTRY(X, InternAtoms)                                                                          \
    ENTRY(X, LookupString)                                                                         \
    ENTRY(X, MapRaised)                                                                            \
    ENTRY(X, MapWindow)                                                                            \
    ENTRY(X, MatchVisualInfo)                                                                      \
    ENTRY(X, NextEvent)                                                                            \
    ENTRY(X, OpenDisplay)                                                                          \
    ENTRY(X, ParseColor)                                                                           \
    ENTRY(X, Pending)                                                                              \
    ENTRY(X, PutImage)                                                                             \
    ENTRY(X, RefreshKeyboardMapping)                                                               \
    ENTRY(X, ResizeWindow)                                                                         \
    ENTRY(X, SelectInput)                                                                          \
    ENTRY(X, SendEvent)                                                                            \
    ENTRY(X, SetErrorHandler)                                                                      \
    ENTRY(X, SetForeground)                                                                        \
    ENTRY(X, SetIOErrorHandler)                                                                    \
    ENTRY(X, SetInputFocus)                                                                        \
    ENTRY(X, SetTransientForHint)                                                                  \
    ENTRY(X, SetWMIconName)                                                                        \
    ENTRY(X, SetWMName)                                                                            \
    ENTRY(X, SetWMNormalHints)                                                                     \
    ENTRY(X, SetWMProperties)                                                                      \
    ENTRY(X, SetWMProtocols)                                                                       \
    ENTRY(X, StoreColors)                                                                          \
    ENTRY(X, StoreName)                                                                            \
    ENTRY(X, Sync)                                                                                 \
    ENTRY(X, TranslateCoordinates)                                                                 \
    ENTRY(X, UngrabServer)                                                                         \
    ENTRY(X, UnmapWindow)                                                                          \
    ENTRY(X, rmDestroyDatabase)                                                                    \
    ENTRY(X, rmGetResource)                                                                        \
    ENTRY(X, rmGetStringDatabase)                                                                  \
    ENTRY(X, utf8TextListToTextProperty)

// XlibMissing() and Xlib(); the back end asks the first before its first call.
FORM1_LIBRARY_DECLARATIONS(Xlib, TXlibFunctions, FORM1_XLIB_FUNCTIONS)
