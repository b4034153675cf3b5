// The application icon on Win32: the image closest to the large-icon size becomes the large icon
// of the application's window and, once the main form is shown, the icon of its window class.
// Needs an X display under Wine.
#include "platform/forms.h"
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

void Put(std::string& b, std::uint32_t v, int count)
{
    for (int i = 0; i < count; ++i)
        b.push_back(static_cast<char>(v >> (8 * i)));
}

// An icon file of opaque squares, one colour per size.
std::string IconFile(const std::vector<std::pair<int, COLORREF>>& images)
{
    std::string directory;
    std::string data;
    Put(directory, 0, 2);
    Put(directory, 1, 2);
    Put(directory, static_cast<std::uint32_t>(images.size()), 2);
    for (const auto& [size, colour] : images) {
        std::string bmp;
        for (std::uint32_t field : {40, size, 2 * size})
            Put(bmp, field, 4);
        Put(bmp, 1, 2);
        Put(bmp, 32, 2);
        bmp.append(24, '\0');
        for (int i = 0; i < size * size; ++i)
            Put(bmp,
                0xFF000000 | GetRValue(colour) << 16 | GetGValue(colour) << 8 | GetBValue(colour),
                4);
        bmp.append(static_cast<std::size_t>((size + 31) / 32 * 4 * size), '\0');

        directory.push_back(static_cast<char>(size));
        directory.push_back(static_cast<char>(size));
        Put(directory, 0, 2);
        Put(directory, 1, 2);
        Put(directory, 32, 2);
        Put(directory, static_cast<std::uint32_t>(bmp.size()), 4);
        Put(directory, static_cast<std::uint32_t>(6 + 16 * images.size() + data.size()), 4);
        data += bmp;
    }
    return directory + data;
}

struct TIconLook {
    int Width;
    COLORREF Centre;
};

TIconLook LookAt(HICON icon)
{
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info))
        return {0, CLR_INVALID};
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    const HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, info.hbmColor);
    const COLORREF centre = GetPixel(dc, bitmap.bmWidth / 2, bitmap.bmHeight / 2);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return {bitmap.bmWidth, centre};
}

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
