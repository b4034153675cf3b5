// Xlib opened through the program's one loader, once.
#include "platform/x11/xlib.h"

FORM1_LIBRARY_DEFINITIONS(Xlib, TXlibFunctions, FORM1_XLIB_FUNCTIONS, "libX11.so.6", "")
