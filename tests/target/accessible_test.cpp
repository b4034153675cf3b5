// The form window's accessible object in the test's own process, where the window can go away
// while the process lives on: reference counts, the error after the window is gone, and the
// widgets' states beyond pressed. Needs an X display under Wine.
#include "platform/forms.h"
#include "platform/win32/win32.h"
#include "tests/support/accessible_child.h"
#include "widgets/gwidgets.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <oleacc.h>

#include <memory>

namespace {

class TTwoButtonForm : public TForm {
public:
    TTwoButtonForm()
    {
        Width = 400;
        Height = 300;
        Caption = "Form1";
        Small.AccessibleName = "Small toggle";
        Big.Host = Small.Host = this;
    }

    std::string_view ClassName() const override { return "TTwoButtonForm"; }
    std::size_t WidgetCount() const override { return 2; }
    TDrawnWidget* Widget(std::size_t index) const override
    {
        return index == 0 ? &Big : index == 1 ? &Small : nullptr;
    }

    mutable TGClickButton Big{Canvas, 100, 100, 200, 50};
    mutable TGClickButton Small{Canvas, 120, 160, 50, 20};
};

class WindowAccessible : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        WidgetSet.Initialize();
        Window = WidgetSet.CreateFormWindow(Form);
        Handle = static_cast<TWin32FormWindow&>(*Window).Handle();
        ASSERT_NE(Handle, nullptr);
    }
    void TearDown() override
    {
        Window.reset();
        CoUninitialize();
    }

    // What a client in this process gets, with one reference of its own.
    IAccessible* Object()
    {
        const LRESULT result = SendMessageW(Handle, WM_GETOBJECT, 0, OBJID_CLIENT);
        IAccessible* accessible = nullptr;
        EXPECT_TRUE(SUCCEEDED(
            ObjectFromLresult(result, IID_IAccessible, 0, reinterpret_cast<void**>(&accessible))));
        return accessible;
    }

    LONG State(IAccessible* accessible, LONG id)
    {
        VARIANT state;
        VariantInit(&state);
        EXPECT_EQ(accessible->get_accState(Child(id), &state), S_OK);
        return state.vt == VT_I4 ? state.lVal : -1;
    }

    TWin32WidgetSet WidgetSet;
    TTwoButtonForm Form;
    std::unique_ptr<TFormWindow> Window;
    HWND Handle{nullptr};
};

// The window keeps one reference while it lives and hands out the same object each time; once it
// is gone, the client's reference is the last, and every call fails without touching the form.
TEST_F(WindowAccessible, OutlivesItsWindowOnlyAsAnObjectThatSaysItIsDisconnected)
{
    IAccessible* first = Object();
    ASSERT_NE(first, nullptr);
    IAccessible* second = Object();
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->Release(), 2u); // the window's and the first client's
    EXPECT_EQ(first->AddRef(), 3u);
    EXPECT_EQ(first->Release(), 2u);

    Window.reset();
    EXPECT_FALSE(IsWindow(Handle));
    LONG count = -1;
    EXPECT_EQ(first->get_accChildCount(&count), RPC_E_DISCONNECTED);
    BSTR name = nullptr;
    EXPECT_EQ(first->get_accName(Child(1), &name), RPC_E_DISCONNECTED);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(first->accDoDefaultAction(Child(2)), RPC_E_DISCONNECTED);
    VARIANT hit;
    EXPECT_EQ(first->accHitTest(0, 0, &hit), RPC_E_DISCONNECTED);
    EXPECT_TRUE(Form.Small.Raised);
    EXPECT_EQ(first->AddRef(), 2u);
    EXPECT_EQ(first->Release(), 1u);
    EXPECT_EQ(first->Release(), 0u);
}

// A widget is invisible while its window is hidden, and off screen once the client area has
// shrunk past it; pressed comes on top.
TEST_F(WindowAccessible, WidgetsAreInvisibleWithTheirWindowAndOffScreenOutsideItsClientArea)
{
    IAccessible* accessible = Object();
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(State(accessible, 1), STATE_SYSTEM_INVISIBLE);

    Window->Show();
    Form.DoDefaultAction(1);
    EXPECT_EQ(State(accessible, 1), 0);
    EXPECT_EQ(State(accessible, 2), STATE_SYSTEM_PRESSED);

    // A client area of 150 by 110 still shows part of the large button, none of the small one.
    RECT frame{0, 0, 150, 110};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    SetWindowPos(Handle, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(State(accessible, 1), 0);
    EXPECT_EQ(State(accessible, 2), STATE_SYSTEM_PRESSED | STATE_SYSTEM_OFFSCREEN);

    // A widget without a name has none, rather than an empty one.
    BSTR name = nullptr;
    EXPECT_EQ(accessible->get_accName(Child(1), &name), S_FALSE);
    EXPECT_EQ(name, nullptr);
    accessible->Release();
}

} // namespace
