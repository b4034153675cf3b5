// The form window's accessible object in the test's own process, where the window can go away
// while the process lives on: reference counts, the error after the window is gone, and the
// widgets' states beyond pressed. Needs an X display under Wine.
#include "form_window_test.h"
#include "platform/forms.h"
#include "platform/win32/win32.h"
#include "tests/support/accessible_child.h"
#include "widgets/gwidgets.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <oleacc.h>

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

class WindowAccessible : public TFormWindowTest<TTwoButtonForm> {
protected:
    // What a client in this process gets, with one reference of its own.
    IAccessible* Object() { return ObjectOf(Handle); }
    static IAccessible* ObjectOf(HWND window)
    {
        const LRESULT result = SendMessageW(window, WM_GETOBJECT, 0, OBJID_CLIENT);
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

// A widget whose code fails, as it might when memory runs out.
class TFailingWidget final : public TDrawnWidget {
public:
    TRect BoundsRect() const override { Fail(); }
    TAccessibleDescription Describe() const override { Fail(); }
    void DoDefaultAction() override {}

    bool OutOfMemory{false};

private:
    [[noreturn]] void Fail() const
    {
        if (OutOfMemory)
            throw std::bad_alloc();
        throw Exception("the widget failed");
    }
};

class TFailingForm : public TForm {
public:
    std::string_view ClassName() const override { return "TFailingForm"; }
    std::size_t WidgetCount() const override { return 1; }
    TDrawnWidget* Widget(std::size_t index) const override
    {
        return index == 0 ? &Failing : nullptr;
    }
    mutable TFailingWidget Failing;
};

// No exception gets past the object into the system's code: it becomes the answer.
TEST_F(WindowAccessible, AFailureOfTheFormsCodeBecomesTheAnswer)
{
    TFailingForm form;
    const std::unique_ptr<TFormWindow> window = WidgetSet.CreateFormWindow(form);
    const HWND handle = static_cast<TWin32FormWindow&>(*window).Handle();
    IAccessible* accessible = ObjectOf(handle);
    ASSERT_NE(accessible, nullptr);
    POINT inside{10, 10};
    ClientToScreen(handle, &inside);
    for (const bool outOfMemory : {true, false}) {
        form.Failing.OutOfMemory = outOfMemory;
        const HRESULT expected = outOfMemory ? E_OUTOFMEMORY : E_FAIL;
        BSTR name = nullptr;
        EXPECT_EQ(accessible->get_accName(Child(1), &name), expected);
        EXPECT_EQ(name, nullptr);
        VARIANT hit;
        EXPECT_EQ(accessible->accHitTest(inside.x, inside.y, &hit), expected);
        EXPECT_EQ(hit.vt, VT_EMPTY);
    }
    accessible->Release();
}

// A client in another apartment holds the object through COM, which keeps references of its own
// for it; once the window is gone, COM must let go of them, so that the object ends with its last
// direct reference rather than when the process does.
TEST_F(WindowAccessible, ClientsInOtherApartmentsAreCutOffWhenTheWindowGoes)
{
    IAccessible* direct = Object();
    ASSERT_NE(direct, nullptr);
    IStream* stream = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IAccessible, direct, &stream), S_OK);
    EXPECT_GT(direct->AddRef(), 3u); // the window's, this test's, COM's and this one
    direct->Release();

    Window.reset();
    EXPECT_EQ(direct->AddRef(), 2u);
    EXPECT_EQ(direct->Release(), 1u);
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    CoReleaseMarshalData(stream);
    stream->Release();
    EXPECT_EQ(direct->Release(), 0u);
}

// The window is destroyed as the system does it, its C++ object living on: the object is cut off
// from WM_DESTROY, and a request that comes in after that, from code running inside the
// destruction, gets no new one.
LRESULT DuringDestroy = -1;
WNDPROC FormProcedure = nullptr;

LRESULT CALLBACK AskWhileDestroyed(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CallWindowProcW(FormProcedure, window, message, wParam, lParam);
    if (message == WM_DESTROY)
        DuringDestroy = SendMessageW(window, WM_GETOBJECT, 0, OBJID_CLIENT);
    return result;
}

TEST_F(WindowAccessible, ADestroyedWindowCutsItsObjectOffAtOnceAndHandsOutNoNewOne)
{
    IAccessible* accessible = Object();
    ASSERT_NE(accessible, nullptr);
    DuringDestroy = -1;
    FormProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(Handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AskWhileDestroyed)));
    ASSERT_NE(FormProcedure, nullptr);

    EXPECT_TRUE(DestroyWindow(Handle));
    EXPECT_EQ(DuringDestroy, 0);
    LONG count = -1;
    EXPECT_EQ(accessible->get_accChildCount(&count), RPC_E_DISCONNECTED);
    EXPECT_EQ(accessible->Release(), 0u);
}

// Ids of any type but VT_I4 name nothing, whatever their value; the object is not its own child.
TEST_F(WindowAccessible, RefusesChildIdsOfOtherTypesAndItselfAsAChild)
{
    IAccessible* accessible = Object();
    ASSERT_NE(accessible, nullptr);
    for (const VARTYPE type : {VT_EMPTY, VT_I2, VT_UI4, VT_INT, VT_I8}) {
        VARIANT id{};
        id.vt = type;
        id.llVal = 1;
        BSTR name = nullptr;
        EXPECT_EQ(accessible->get_accName(id, &name), E_INVALIDARG) << "type " << type;
        EXPECT_EQ(name, nullptr);
        EXPECT_EQ(accessible->accDoDefaultAction(id), E_INVALIDARG) << "type " << type;
    }
    for (const LONG id : {0L, 1L, 2L}) {
        IDispatch* child = accessible;
        EXPECT_EQ(accessible->get_accChild(Child(id), &child), id == 0 ? E_INVALIDARG : S_FALSE);
        EXPECT_EQ(child, nullptr) << "child " << id;
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
    EXPECT_TRUE(Form.Big.Raised);
    EXPECT_EQ(accessible->Release(), 1u);
}

// A 32-bit client's OBJID_CLIENT reaches a 64-bit window without its sign extended.
TEST_F(WindowAccessible, AnswersTheClientAreasIdSignExtendedOrNot)
{
    for (const LPARAM id : {static_cast<LPARAM>(OBJID_CLIENT),
                            static_cast<LPARAM>(static_cast<DWORD>(OBJID_CLIENT))}) {
        const LRESULT result = SendMessageW(Handle, WM_GETOBJECT, 0, id);
        IAccessible* accessible = nullptr;
        EXPECT_EQ(
            ObjectFromLresult(result, IID_IAccessible, 0, reinterpret_cast<void**>(&accessible)),
            S_OK)
            << "lParam " << id;
        if (!accessible)
            continue;
        LONG count = 0;
        EXPECT_EQ(accessible->get_accChildCount(&count), S_OK);
        EXPECT_EQ(count, 2);
        accessible->Release();
    }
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

// Fails every click, counting them.
class TFailingClicks : public TObject {
public:
    void Click(TObject*)
    {
        ++Clicks;
        throw Exception("the click handler failed");
    }
    int Clicks{0};
};

// What a timer of the test's thread saw of the failure box while the loop ran: a timer fires
// only while the thread dispatches messages, so a box it sees was opened from the loop.
struct TBoxWatch {
    IAccessible* Accessible{nullptr};
    int Boxes{0};
    std::wstring Text;
    HRESULT SecondPress{E_UNEXPECTED};
    LONG StateDuringBox{-1};
};
TBoxWatch Watch;

BOOL CALLBACK CollectText(HWND child, LPARAM)
{
    wchar_t className[16]{}, text[128]{};
    GetClassNameW(child, className, 16);
    GetWindowTextW(child, text, 128);
    if (lstrcmpiW(className, L"Static") == 0 && text[0])
        Watch.Text = text;
    return TRUE;
}

BOOL CALLBACK FindBox(HWND window, LPARAM found)
{
    wchar_t className[16]{};
    GetClassNameW(window, className, 16);
    if (std::wstring_view(className) != L"#32770" || !IsWindowVisible(window) ||
        !IsWindowEnabled(window))
        return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

HWND OpenBox()
{
    HWND box = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&box));
    return box;
}

// Presses again while the first box is up, then answers each box with OK, which carries on.
void CALLBACK AnswerBox(HWND, UINT, UINT_PTR, DWORD)
{
    const HWND box = OpenBox();
    if (!box)
        return;
    EnumChildWindows(box, CollectText, 0);
    if (++Watch.Boxes == 1) {
        VARIANT state;
        VariantInit(&state);
        if (Watch.Accessible->get_accState(Child(2), &state) == S_OK && state.vt == VT_I4)
            Watch.StateDuringBox = state.lVal;
        Watch.SecondPress = Watch.Accessible->accDoDefaultAction(Child(2));
    }
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
}

// The call answers before the click runs; the loop runs it, and its failure box opens there. A
// press while that box is up is accepted and, like a click on the disabled window, does nothing;
// the widget says it is unavailable then.
TEST_F(WindowAccessible, ADefaultActionRunsFromTheLoopSoAFailingHandlerNeverHoldsUpTheCall)
{
    IAccessible* accessible = Object();
    ASSERT_NE(accessible, nullptr);
    Window->Show();
    TFailingClicks failing;
    Form.Small.OnClick = TNotifyEvent(&failing, &TFailingClicks::Click);

    Watch = TBoxWatch();
    Watch.Accessible = accessible;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, AnswerBox);
    ASSERT_NE(timer, 0u);
    EXPECT_EQ(accessible->accDoDefaultAction(Child(2)), S_OK);
    EXPECT_EQ(failing.Clicks, 0);
    EXPECT_EQ(Watch.Boxes, 0);
    EXPECT_TRUE(Form.Small.Raised);
    const DWORD start = GetTickCount();
    MSG message;
    while (GetTickCount() - start < 3000 && (failing.Clicks == 0 || OpenBox())) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
    }
    KillTimer(nullptr, timer);
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);

    EXPECT_EQ(failing.Clicks, 1);
    EXPECT_FALSE(Form.Small.Raised);
    EXPECT_EQ(Watch.Boxes, 1);
    EXPECT_EQ(Watch.Text, L"the click handler failed");
    EXPECT_EQ(Watch.StateDuringBox, STATE_SYSTEM_PRESSED | STATE_SYSTEM_UNAVAILABLE);
    EXPECT_EQ(Watch.SecondPress, S_OK);
    EXPECT_TRUE(IsWindowEnabled(Handle));
    accessible->Release();
}

// Debug output as a debugger sees it: the system raises each line as an exception first.
std::vector<std::string> DebugLines;

LONG CALLBACK CatchDebugOutput(EXCEPTION_POINTERS* exception)
{
    const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
    if (record.ExceptionCode == DBG_PRINTEXCEPTION_C && record.NumberParameters >= 2)
        DebugLines.emplace_back(reinterpret_cast<const char*>(record.ExceptionInformation[1]));
    return EXCEPTION_CONTINUE_SEARCH;
}

// A thread already in the multithreaded apartment cannot host the object: its windows leave the
// request to the system, say why once, and do not ask COM again on every request.
TEST(WindowAccessibleMultithreaded, KeepsTheSystemsObjectAndSaysWhyOnce)
{
    std::vector<LRESULT> answers;
    std::thread([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DebugLines.clear();
        const PVOID catcher = AddVectoredExceptionHandler(1, CatchDebugOutput);
        {
            TWin32WidgetSet widgetSet;
            widgetSet.Initialize();
            TTwoButtonForm form;
            const std::unique_ptr<TFormWindow> window = widgetSet.CreateFormWindow(form);
            const HWND handle = static_cast<TWin32FormWindow&>(*window).Handle();
            for (int request = 0; request < 3; ++request)
                answers.push_back(SendMessageW(handle, WM_GETOBJECT, 0, OBJID_CLIENT));
        }
        RemoveVectoredExceptionHandler(catcher);
        CoUninitialize();
    }).join();
    EXPECT_EQ(answers, (std::vector<LRESULT>{0, 0, 0}));
    EXPECT_EQ(DebugLines,
              std::vector<std::string>{"The windows offer assistive technology only the "
                                       "system's objects: the thread is in a "
                                       "multithreaded apartment\n"});
}

} // namespace
