// The application icon on Win32: the image closest to the large-icon size becomes the large icon
// of the application's window and, once the main form is shown, the icon of its window class.
// Needs an X display under Wine.
#include "platform/forms.h"
#include "platform/win32/dpi.h"
#include "platform/win32/win32.h"
#include "test_icons.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

namespace {

class TIconProbeForm : public TForm {
public:
    TIconProbeForm()
    {
        Width = 200;
        Height = 100;
    }
    std::string_view ClassName() const override { return "TIconProbeForm"; }
};

constexpr COLORREF Red = RGB(200, 0, 0);
constexpr COLORREF Green = RGB(0, 200, 0);
constexpr COLORREF Blue = RGB(0, 0, 200);

class WindowIcon : public ::testing::Test {
protected:
    void SetUp() override { WidgetSet.Initialize(); }

    HICON LargeIcon() const
    {
        return reinterpret_cast<HICON>(
            SendMessageW(WidgetSet.ApplicationWindow()->Handle(), WM_GETICON, ICON_BIG, 0));
    }

    TWin32WidgetSet WidgetSet;
};

TEST_F(WindowIcon, TheImageClosestToTheLargeIconSizeBecomesTheApplicationsIcon)
{
    const int large = GetSystemMetrics(SM_CXICON);
    const std::string file = IconFile({{large * 2, Red}, {large, Green}, {large / 2, Blue}});
    ASSERT_TRUE(WidgetSet.SetApplicationIcon(file));

    ASSERT_NE(WidgetSet.ApplicationIcon(), nullptr);
    EXPECT_EQ(LargeIcon(), WidgetSet.ApplicationIcon());
    const TIconLook look = LookAt(WidgetSet.ApplicationIcon());
    EXPECT_EQ(look.Width, large);
    EXPECT_EQ(look.Centre, Green);

    // The main form's window class takes it when the form is shown.
    TIconProbeForm form;
    const std::unique_ptr<TFormWindow> window = WidgetSet.CreateFormWindow(form);
    window->Show();
    const HWND handle = static_cast<TWin32FormWindow&>(*window).Handle();
    EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrW(handle, GCLP_HICON)),
              WidgetSet.ApplicationIcon());
}

// As when the main window moves to a monitor of another DPI: the icon it shows is the image
// closest to the large-icon size there, not a scaling of the one picked before.
TEST_F(WindowIcon, ADpiChangeOfTheMainWindowPicksTheImageForTheNewDpi)
{
    TIconProbeForm form;
    const std::unique_ptr<TFormWindow> window = WidgetSet.CreateFormWindow(form);
    auto& main = static_cast<TWin32FormWindow&>(*window);
    const UINT newDpi = main.Dpi() == 96 ? 192 : 96;
    const int before = SystemMetricForDpi(SM_CXICON, main.Dpi());
    const int after = SystemMetricForDpi(SM_CXICON, newDpi);
    if (before == after)
        GTEST_SKIP() << "Skipped: the system gives one large-icon size at " << main.Dpi() << " and "
                     << newDpi << " DPI";
    const std::string file = IconFile({{before, Green}, {after, Red}});
    ASSERT_TRUE(WidgetSet.SetApplicationIcon(file));
    window->Show();
    EXPECT_EQ(LookAt(WidgetSet.ApplicationIcon()).Centre, Green);

    RECT outer{};
    GetWindowRect(main.Handle(), &outer);
    SendMessageW(main.Handle(), WM_DPICHANGED, MAKEWPARAM(newDpi, newDpi),
                 reinterpret_cast<LPARAM>(&outer));
    const TIconLook look = LookAt(WidgetSet.ApplicationIcon());
    EXPECT_EQ(look.Width, after);
    EXPECT_EQ(look.Centre, Red);
    EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrW(main.Handle(), GCLP_HICON)),
              WidgetSet.ApplicationIcon());
    EXPECT_EQ(LargeIcon(), WidgetSet.ApplicationIcon());
}

TEST_F(WindowIcon, ADamagedIconIsRefusedAndTheIconBeforeStays)
{
    const int large = GetSystemMetrics(SM_CXICON);
    const std::string file = IconFile({{large, Green}});
    ASSERT_TRUE(WidgetSet.SetApplicationIcon(file));
    const HICON before = WidgetSet.ApplicationIcon();

    EXPECT_FALSE(WidgetSet.SetApplicationIcon(file.substr(0, file.size() - 1)));
    EXPECT_FALSE(WidgetSet.SetApplicationIcon("not an icon"));
    EXPECT_EQ(WidgetSet.ApplicationIcon(), before);
    EXPECT_EQ(LargeIcon(), before);

    // An empty icon file gives the default back.
    EXPECT_TRUE(WidgetSet.SetApplicationIcon(""));
    EXPECT_EQ(WidgetSet.ApplicationIcon(), nullptr);
    EXPECT_NE(LargeIcon(), before);
}

TEST_F(WindowIcon, WithoutAnApplicationIconTheShownFormsClassHasNone)
{
    TIconProbeForm form;
    const std::unique_ptr<TFormWindow> window = WidgetSet.CreateFormWindow(form);
    window->Show();
    const HWND handle = static_cast<TWin32FormWindow&>(*window).Handle();
    EXPECT_EQ(GetClassLongPtrW(handle, GCLP_HICON), 0);
}

} // namespace
