// xkbcommon, opened the first time a key needs it rather than at start-up: the Wayland back end's
// keymap and both back ends' keysym text and names, so that a run in which no key is pressed maps
// no keyboard library.
#pragma once

#include "platform/linux/library.h"

#include <xkbcommon/xkbcommon.h>

#include <string>

// What the program calls of xkbcommon, by the names without their leading xkb_.
#define FORM1_XKBCOMMON_FUNCTIONS(ENTRY)                                                           \
    ENTRY(xkb_, context_new)                                                                       \
    ENTRY(xkb_, context_unref)                                                                     \
    ENTRY(xkb_, keymap_key_repeats)                                                                \
    ENTRY(xkb_, keymap_new_from_buffer)                                                            \
    ENTRY(xkb_, keymap_unref)                                                                      \
    ENTRY(xkb_, keysym_get_name)                                                                   \
    ENTRY(xkb_, keysym_to_utf8)                                                                    \
    ENTRY(xkb_, state_key_get_one_sym)                                                             \
    ENTRY(xkb_, state_key_get_utf8)                                                                \
    ENTRY(xkb_, state_mod_name_is_active)                                                          \
    ENTRY(xkb_, state_new)                                                                         \
    ENTRY(xkb_, state_serialize_mods)                                                              \
    ENTRY(xkb_, state_unref)                                                                       \
    ENTRY(xkb_, state_update_mask)

// XkbCommonMissing() and XkbCommon().
FORM1_LIBRARY_DECLARATIONS(XkbCommon, TXkbCommonFunctions, FORM1_XKBCOMMON_FUNCTIONS)
