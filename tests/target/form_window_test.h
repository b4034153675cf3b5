// A fixture for the tests of one form's window: COM in this thread's apartment as the program
// has it, the widget set started, and the form's window made, closed again at the end.
#pragma once

#include "platform/forms.h"
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>

#include <memory>

template <class TProbe> class TFormWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Start();
        MakeWindow();
    }
    void TearDown() override
    {
        Window.reset();
        CoUninitialize();
    }

    // For a fixture that checks the system between the two.
    void Start()
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        WidgetSet.Initialize();
    }
    void MakeWindow()
    {
        Window = WidgetSet.CreateFormWindow(Form);
        Handle = static_cast<TWin32FormWindow&>(*Window).Handle();
        ASSERT_NE(Handle, nullptr);
    }

    TWin32WidgetSet WidgetSet;
    TProbe Form;
    std::unique_ptr<TFormWindow> Window;
    HWND Handle{nullptr};
};
