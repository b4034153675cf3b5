// The GDI objects behind the main form's paints and clicks in a real window: the first paint
// makes what painting needs, later paints and clicks make none, and many paints leave the
// process's count of GDI objects where it was. Needs an X display under Wine.
#include "mainform/unit1.h"
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

namespace {

class WindowGdiObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        WidgetSet.Initialize();
        Form.Load();
        Window = WidgetSet.CreateFormWindow(Form);
        Handle = static_cast<TWin32FormWindow&>(*Window).Handle();
        ASSERT_NE(Handle, nullptr);
        Window->Show();
        UpdateWindow(Handle);
        ASSERT_GT(Objects().Created(), 0u) << "the first paint makes its brushes and pens";
    }
    void TearDown() override
    {
        Window.reset();
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    const TGdiObjectCache& Objects() { return WidgetSet.GdiObjects(); }
    bool SmallButtonRaised() const
    {
        return static_cast<const TGClickButton&>(*Form.Widgets.at(1)).Raised;
    }

    void Paint()
    {
        Window->Invalidate();
        UpdateWindow(Handle);
    }

    // A left release inside the small button; its click asks for the repaint.
    void Click()
    {
        SendMessageW(Handle, WM_LBUTTONUP, 0, MAKELPARAM(185, 130));
        UpdateWindow(Handle);
    }

    TWin32WidgetSet WidgetSet;
    TForm1 Form;
    std::unique_ptr<TFormWindow> Window;
    HWND Handle{nullptr};
};

TEST_F(WindowGdiObjects, APaintOrAClickAfterTheFirstPaintCreatesNoGdiObject)
{
    const std::size_t created = Objects().Created();
    Paint();
    EXPECT_EQ(Objects().Created(), created) << "a paint";

    Click();
    ASSERT_FALSE(SmallButtonRaised());
    EXPECT_EQ(Objects().Created(), created) << "a click, and the sunken button's repaint";
    EXPECT_FALSE(GetUpdateRect(Handle, nullptr, FALSE)) << "the click's repaint has happened";

    Click();
    ASSERT_TRUE(SmallButtonRaised());
    EXPECT_EQ(Objects().Created(), created) << "a click back";
}

constexpr int ManyPaints = 10'000;

TEST_F(WindowGdiObjects, TenThousandPaintsKeepTheBackEndsObjects)
{
    const std::size_t created = Objects().Created();
    const std::size_t kept = Objects().Count();
    for (int i = 0; i < ManyPaints; ++i)
        Paint();
    EXPECT_EQ(Objects().Created(), created);
    EXPECT_EQ(Objects().Count(), kept);
}

// The system's own count covers every GDI object of the process, not only the back end's.
using ProcessGdiObjects = WindowGdiObjects;

TEST_F(ProcessGdiObjects, TenThousandPaintsLeaveTheProcesssGdiObjectCountWhereItWas)
{
    const DWORD before = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (before == 0)
        // On a line of its own, as ./test lists the reasons of skipped tests.
        GTEST_SKIP() << "Skipped: this system does not count a process's GDI objects "
                        "(GetGuiResources answers 0, as under Wine); the back end's own count is "
                        "checked instead";
    for (int i = 0; i < ManyPaints; ++i)
        Paint();
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), before);
}

} // namespace
