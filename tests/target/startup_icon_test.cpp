// The application window's large icon at start-up, in order: the executable's group icon first,
// then the registry entry's icon in its place. This executable carries the program's resources
// and registers an icon of another look, so the two can be told apart. Needs an X display under
// Wine.
#include "platform/forms.h"
#include "platform/resources.h"
#include "platform/win32/win32.h"
#include "test_icons.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

namespace {

struct TIconSet {
    HWND Window;
    HICON Icon;
};

std::vector<TIconSet> LargeIconsSet;

LRESULT CALLBACK RecordLargeIcons(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && sent->message == WM_SETICON && sent->wParam == ICON_BIG)
        LargeIconsSet.push_back({sent->hwnd, reinterpret_cast<HICON>(sent->lParam)});
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(StartUpIcon, TheApplicationsWindowTakesTheGroupIconFirstThenTheRegistryIconInItsPlace)
{
    const HICON group = LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
    ASSERT_NE(group, nullptr) << "this executable carries the group icon MAINICON";
    const int large = GetSystemMetrics(SM_CXICON);
    constexpr COLORREF Green = RGB(0, 200, 0);
    ASSERT_NE(LookAt(group).Centre, Green) << "the two icons must look different";
    Resources().Add("MAINICON", "ICO", {IconFile({{large, Green}})});

    const HHOOK hook =
        SetWindowsHookExW(WH_CALLWNDPROC, RecordLargeIcons, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    Application->Initialize();
    UnhookWindowsHookEx(hook);
    ASSERT_FALSE(Application->Terminated());

    ASSERT_EQ(LargeIconsSet.size(), 2u);
    const HWND window = LargeIconsSet[0].Window;
    wchar_t caption[64]{};
    GetWindowTextW(window, caption, 64);
    EXPECT_EQ(caption, ApplicationTitle()) << "the application's own window";
    EXPECT_EQ(LargeIconsSet[1].Window, window);
    EXPECT_EQ(LargeIconsSet[0].Icon, group) << "first the group icon";
    const TIconLook registry = LookAt(LargeIconsSet[1].Icon);
    EXPECT_EQ(registry.Centre, Green) << "then the registry entry's";
    EXPECT_EQ(registry.Width, large);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0)),
              LargeIconsSet[1].Icon)
        << "in the group icon's place";
    EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON)), group)
        << "the window class keeps the group icon until the main form is shown";
}

} // namespace
