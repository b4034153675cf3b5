// A child id as the accessible-object calls take it, for the Windows tests that call them.
#pragma once

#include <windows.h>

#include <oleauto.h>

// CHILDID_SELF (0) is the object itself; 1 and up are its simple-element children.
inline VARIANT Child(LONG id)
{
    VARIANT child;
    VariantInit(&child);
    child.vt = VT_I4;
    child.lVal = id;
    return child;
}
