// xkbcommon opened through the program's one loader, once.
#include "platform/linux/xkbcommon.h"

FORM1_LIBRARY_DEFINITIONS(XkbCommon, TXkbCommonFunctions, FORM1_XKBCOMMON_FUNCTIONS,
                          "libxkbcommon.so.0", "")
