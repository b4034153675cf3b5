// The Win32 widget set's windows, driven by messages sent straight to them: placement, the
// application's window, mouse releases, capture, painting, the loop and escaping exceptions.
// Needs an X display under Wine.
#include "memory_bitmap.h"
#include "platform/forms.h"
#include "platform/raster/raster.h"
#include "platform/win32/win32.h"
#include "widgets/gwidgets.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

class TProbeForm : public TForm {
public:
    struct TRelease {
        TMouseButton Button;
        TShiftState Shift;
        int X;
        int Y;
        // Lets EXPECT_EQ compare button, shift state and both coordinates in one go.
        bool operator==(const TRelease&) const = default;
    };

    TProbeForm()
    {
        Left = 606;
        Top = 201;
        Width = 400;
        Height = 300;
        // The bytes are UTF-8, and a hex escape swallows every hex digit after it, so \xB6 ends
        // properly only because r is not one.
        Caption = "F\xC3\xB6rm \xE2\x9C\x93"; // "Förm ✓"
        OnMouseUp = TMouseEvent(this, &TProbeForm::Released);
        OnPaint = TNotifyEvent(this, &TProbeForm::Painted);
    }

    std::string_view ClassName() const override { return "TProbeForm"; }

    void Released(TObject*, TMouseButton button, TShiftState shift, int x, int y)
    {
        // Recorded before the throw, so a test can tell that the handler ran even when it ends in
        // EAbort.
        Releases.push_back({button, shift, x, y});
        if (ThrowAbort)
            throw EAbort();
    }

    void Painted(TObject*)
    {
        ++Paints;
        Button.Paint();
        if (ThrowAbort)
            throw EAbort();
    }

    std::vector<TRelease> Releases;
    int Paints{0};
    bool ThrowAbort{false};
    TGClickButton Button{Canvas, 100, 100, 200, 50};
};

// Messages left by an earlier test, such as the quit that closing a main window posts.
void DrainMessages()
{
    MSG message;
    // Ends only when the queue is empty. PeekMessageW does not take WM_PAINT off the queue while a
    // window still has an update region, so TearDown lets go of the window before it drains.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

LPARAM Point(int x, int y)
{
    // The casts keep the low 16 bits, so negative coordinates survive as two's complement: -5 is
    // packed as 0xFFFB, and the receiver has to sign-extend it to get -5 back.
    return MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must precede everything else: a leftover WM_QUIT would end the loop of a test that calls
        // Run before its own messages were handled.
        DrainMessages();
        WidgetSet.Initialize();
        Window = WidgetSet.CreateFormWindow(Form);
        Handle = static_cast<TWin32FormWindow&>(*Window).Handle();
        // A fatal failure here skips the test body, which would otherwise send messages to a null
        // handle.
        ASSERT_NE(Handle, nullptr);
    }
    void TearDown() override
    {
        Window.reset();
        DrainMessages();
    }

    HWND ApplicationHandle() const { return WidgetSet.ApplicationWindow()->Handle(); }

    // Destroyed in reverse order, so the form outlives its window and the widget set outlives
    // both. TearDown normally drops the window earlier still.
    TWin32WidgetSet WidgetSet;
    TProbeForm Form;
    std::unique_ptr<TFormWindow> Window;
    HWND Handle{nullptr};
};

TEST_F(WindowTest, SitsWithItsOuterCornerAtLeftTopAroundAClientAreaOfTheFormsSize)
{
    RECT outer{}, client{};
    GetWindowRect(Handle, &outer);
    GetClientRect(Handle, &client);
    EXPECT_EQ(outer.left, 606);
    EXPECT_EQ(outer.top, 201);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    EXPECT_EQ(client.right, 400);
    EXPECT_EQ(client.bottom, 300);

    wchar_t caption[32]{};
    GetWindowTextW(Handle, caption, 32);
    EXPECT_STREQ(caption, L"F\u00F6rm \u2713");
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(Handle, GWL_STYLE));
    // WS_OVERLAPPEDWINDOW is several bits, so the masked value is compared with the whole set; a
    // plain non-zero test would pass with just one of them.
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
    EXPECT_EQ(GetWindow(Handle, GW_OWNER), ApplicationHandle());
    EXPECT_FALSE(IsWindowVisible(Handle));

    // Resized, the form's size follows the client area, so the next paint clears all of it.
    SetWindowPos(Handle, nullptr, 0, 0, (outer.right - outer.left) + 50,
                 (outer.bottom - outer.top) + 20, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The frame keeps its thickness, so 50 and 20 more outside are 50 and 20 more inside: 400 + 50
    // and 300 + 20.
    EXPECT_EQ(Form.Width, 450);
    EXPECT_EQ(Form.Height, 320);
}

TEST_F(WindowTest, ApplicationWindowIsZeroSizedNamedAfterTheExecutableAndShownWithTheMainForm)
{
    const HWND application = ApplicationHandle();
    RECT bounds{};
    GetWindowRect(application, &bounds);
    EXPECT_EQ(bounds.right - bounds.left, 0);
    EXPECT_EQ(bounds.bottom - bounds.top, 0);
    wchar_t caption[64]{};
    GetWindowTextW(application, caption, 64);
    // Tied to the name of the test executable; renaming that target means changing this string
    // too.
    EXPECT_STREQ(caption, L"target_tests");
    EXPECT_EQ(GetWindow(application, GW_OWNER), nullptr);
    EXPECT_FALSE(IsWindowVisible(application));

    Window->Show();
    EXPECT_TRUE(IsWindowVisible(Handle));
    EXPECT_TRUE(IsWindowVisible(application));

    // Hidden and shown through the system rather than through Window, so the application window
    // has to follow what happens to the form's window itself.
    ShowWindow(Handle, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(application));
    ShowWindow(Handle, SW_SHOW);
    EXPECT_TRUE(IsWindowVisible(application));

    DestroyWindow(Handle);
    EXPECT_FALSE(IsWindowVisible(application));
}

TEST_F(WindowTest, TheTaskbarEntryMinimisesRestoresAndClosesTheMainForm)
{
    const HWND application = ApplicationHandle();
    Window->Show();
    // SendMessageW returns only after the window procedure has handled the command, so the results
    // can be checked at once without running a loop.
    SendMessageW(Handle, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(application));
    EXPECT_TRUE(IsWindowVisible(application)) << "the taskbar entry stays";
    EXPECT_FALSE(IsWindowVisible(Handle));

    SendMessageW(application, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsIconic(application));
    EXPECT_TRUE(IsWindowVisible(Handle));

    SendMessageW(application, WM_SYSCOMMAND, SC_CLOSE, 0);
    // Returning from Run is part of the check: if the close did not end the loop, the test would
    // hang here.
    WidgetSet.Run(Form);
    EXPECT_FALSE(IsWindow(Handle));
    EXPECT_TRUE(IsWindow(application));
}

TEST_F(WindowTest, ReleasesReachTheFormWithButtonShiftStateAndSignedClientCoordinates)
{
    // Keys holds the modifiers and the buttons still down, not the button being released, which
    // the message itself names. In the second row a right release with Shift and the left button
    // held must give mbRight with ssShift | ssLeft. Its -5 would come out as 65531 if read
    // unsigned. An empty Expected means that the form must hear nothing.
    const struct {
        UINT Message;
        WPARAM Keys;
        int X, Y;
        std::optional<TProbeForm::TRelease> Expected;
    } cases[] = {
        {WM_LBUTTONUP, 0, 120, 110, TProbeForm::TRelease{TMouseButton::mbLeft, 0, 120, 110}},
        {WM_RBUTTONUP, MK_SHIFT | MK_LBUTTON, -5, -7,
         TProbeForm::TRelease{TMouseButton::mbRight, ssShift | ssLeft, -5, -7}},
        {WM_MBUTTONUP, MK_CONTROL | MK_RBUTTON, 450, 320,
         TProbeForm::TRelease{TMouseButton::mbMiddle, ssCtrl | ssRight, 450, 320}},
        {WM_LBUTTONUP, MK_MBUTTON, -32768, 32767,
         TProbeForm::TRelease{TMouseButton::mbLeft, ssMiddle, -32768, 32767}},
        {WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON1), 120, 110, std::nullopt},
        {WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON2), 120, 110, std::nullopt},
    };
    for (const auto& c : cases) {
        Form.Releases.clear();
        SendMessageW(Handle, c.Message, c.Keys, Point(c.X, c.Y));
        if (c.Expected) {
            ASSERT_EQ(Form.Releases.size(), 1u) << "message " << std::hex << c.Message;
            EXPECT_EQ(Form.Releases.front(), *c.Expected) << "message " << std::hex << c.Message;
        } else {
            EXPECT_TRUE(Form.Releases.empty()) << "message " << std::hex << c.Message;
        }
    }
}

TEST_F(WindowTest, AltComesFromTheKeyboardState)
{
    BYTE keys[256]{};
    GetKeyboardState(keys);
    BYTE withAlt[256];
    std::copy(std::begin(keys), std::end(keys), withAlt);
    // Mouse messages carry no flag for Alt in their key state, so it has to be read from the
    // keyboard. The high bit, 0x80, marks a key as down.
    withAlt[VK_MENU] = 0x80;
    SetKeyboardState(withAlt);
    SendMessageW(Handle, WM_LBUTTONUP, 0, Point(1, 2));
    // Restored before the assertions, since a failing ASSERT_EQ returns at once and would leave
    // Alt down for later tests.
    SetKeyboardState(keys);
    ASSERT_EQ(Form.Releases.size(), 1u);
    EXPECT_EQ(Form.Releases.front().Shift, ssAlt);
}

TEST_F(WindowTest, ALeftPressCapturesTheMouseUntilItsRelease)
{
    Window->Show();
    SendMessageW(Handle, WM_LBUTTONDOWN, MK_LBUTTON, Point(120, 110));
    EXPECT_EQ(GetCapture(), Handle);
    EXPECT_TRUE(Form.Releases.empty()) << "a press is no release";
    // This point lies outside the client area, where a real release arrives only thanks to the
    // capture.
    SendMessageW(Handle, WM_LBUTTONUP, 0, Point(-40, 500));
    EXPECT_EQ(GetCapture(), nullptr);
    ASSERT_EQ(Form.Releases.size(), 1u);
    EXPECT_EQ(Form.Releases.front().X, -40);
}

TEST_F(WindowTest, PaintsTheFormOnItsWindowAndAgainAfterInvalidate)
{
    Form.Width = 320;
    Form.Height = 160;
    RECT frame{0, 0, 320, 160};
    // Turns the wanted client area into the outer rectangle. Left and top become negative, hence
    // the differences in the next call.
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    SetWindowPos(Handle, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Form.Button.Raised = false;
    Window->Show();
    // Sends WM_PAINT straight to the window if something needs painting, so the count is settled
    // when it returns.
    UpdateWindow(Handle);
    EXPECT_EQ(Form.Paints, 1);

    // The expected picture is built off screen from the same steps: the form's background, then an
    // identical button in the same state.
    TRaster expected(320, 160, SystemColorsNow());
    expected.FillRect({0, 0, 320, 160}, clBtnFace);
    TCanvas canvas;
    canvas.Attach(&expected);
    TGClickButton button(canvas, 100, 100, 200, 50);
    button.Raised = false;
    button.Paint();
    canvas.Attach(nullptr);
    EXPECT_TRUE(ClientPixels(Handle, 320, 160) == expected.Pixels());

    Window->Invalidate();
    UpdateWindow(Handle);
    // UpdateWindow does nothing without an update region, so a second paint shows that Invalidate
    // marked one.
    EXPECT_EQ(Form.Paints, 2);
}

TEST_F(WindowTest, ClosingTheMainWindowEndsTheLoop)
{
    Window->Show();
    // Posted, not sent, so the close waits in the queue until Run picks it up.
    PostMessageW(Handle, WM_CLOSE, 0, 0);
    WidgetSet.Run(Form);
    EXPECT_FALSE(IsWindow(Handle));
    EXPECT_FALSE(IsWindowVisible(ApplicationHandle()));
}

TEST_F(WindowTest, TerminateEndsTheLoopAndLeavesTheWindow)
{
    Window->Show();
    // Called before the loop starts, so the request has to last until Run sees it.
    WidgetSet.Terminate();
    WidgetSet.Run(Form);
    EXPECT_TRUE(IsWindow(Handle));
}

// Waits on another thread for the failure box, notes what it shows and presses one of its
// buttons.
class TBoxAnswerer {
public:
    // The thread starts while the object is being built. m_thread is declared last so that the
    // fields Answer writes are initialised before it runs; moving it up would let their
    // initialisers overwrite the results.
    explicit TBoxAnswerer(int button) : m_thread([this, button] { Answer(button); }) {}
    ~TBoxAnswerer() { m_thread.join(); }

    std::wstring Text;
    bool HasCancel{false};
    HWND Owner{nullptr};

private:
    void Answer(int button)
    {
        const std::wstring title = ApplicationTitle();
        HWND box = nullptr;
        // Up to 500 tries 10 ms apart, so about five seconds at least before giving up.
        for (int tries = 0; !box && tries < 500; ++tries) {
            Sleep(10);
            // #32770 is the system's window class for dialogs, message boxes included; the title
            // tells this one from others.
            box = FindWindowW(L"#32770", title.c_str());
        }
        if (!box)
            return; // the box never came: the waiting test hangs and times out
        EnumChildWindows(box, CollectText, reinterpret_cast<LPARAM>(this));
        HasCancel = GetDlgItem(box, IDCANCEL) != nullptr;
        Owner = GetWindow(box, GW_OWNER);
        // The same notification a clicked button sends its parent. It is posted last, after all
        // the fields are filled, because the press closes the box and lets the test go on to read
        // them.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
    }

    static BOOL CALLBACK CollectText(HWND child, LPARAM self)
    {
        wchar_t className[16]{}, text[128]{};
        GetClassNameW(child, className, 16);
        GetWindowTextW(child, text, 128);
        // A message box's icon is also a Static control but has no text, so empty ones are passed
        // over. Text longer than 127 characters would be cut off.
        if (lstrcmpiW(className, L"Static") == 0 && text[0])
            reinterpret_cast<TBoxAnswerer*>(self)->Text = text;
        // TRUE keeps the enumeration going through the remaining children.
        return TRUE;
    }

    std::thread m_thread;
};

TEST_F(WindowTest, FailureBoxCarriesOnWithOkAndEndsWithCancel)
{
    const char* message = "Caf\xC3\xA9 failed"; // "Café failed"
    {
        // Has to exist before ShowException, which blocks this thread until the box is answered.
        // Each block joins its helper before the next one starts, so two never look for the same
        // box.
        TBoxAnswerer answerer(IDOK);
        EXPECT_TRUE(WidgetSet.ShowException(message, true));
        EXPECT_EQ(answerer.Text, L"Caf\u00E9 failed");
        EXPECT_TRUE(answerer.HasCancel);
    }
    {
        Window->Show();
        TBoxAnswerer answerer(IDCANCEL);
        EXPECT_FALSE(WidgetSet.ShowException(message, true));
        EXPECT_EQ(answerer.Owner, Handle) << "modal to the main form while it is shown";
    }
    {
        TBoxAnswerer answerer(IDOK);
        // Without the choice to carry on, even OK gives false.
        EXPECT_FALSE(WidgetSet.ShowException(message, false));
        EXPECT_FALSE(answerer.HasCancel);
    }
}

// A C++ exception must not unwind through the system's frames; the window procedure hands it
// to the application, which drops EAbort without a box.
TEST_F(WindowTest, ExceptionsStopAtTheWindowProcedure)
{
    Form.ThrowAbort = true;
    SendMessageW(Handle, WM_RBUTTONUP, 0, Point(5, 5));
    // Getting here at all shows that the exception did not escape SendMessageW; the count shows
    // that the handler was really reached.
    EXPECT_EQ(Form.Releases.size(), 1u);

    Window->Show();
    UpdateWindow(Handle);
    EXPECT_EQ(Form.Paints, 1);
    // A region left invalid would make the system ask for the same failing paint over and over.
    EXPECT_FALSE(GetUpdateRect(Handle, nullptr, FALSE)) << "the failed paint must still end";
}

} // namespace
