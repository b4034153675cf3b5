// The cursor theme's file: the image of the nearest size read whole from a good file, one line of
// why and no image from a damaged one, and the file found through the themes a theme inherits.
#include "cursorfiles.h"
#include "platform/wayland/cursorfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Two sizes, the smaller animated: its second frame comes after the larger size's entry.
const std::vector<TImageChunk> Sizes = {
    {24, 24, 24, 4, 3, 0xFF000001}, {48, 48, 48, 8, 6, 0xFF000002}, {24, 24, 24, 5, 5, 0xFF000003}};

TEST(CursorFile, TheImageOfTheNearestSizeIsReadWithItsHotspotAndPixels)
{
    const std::string file = CursorFile(Sizes);
    const struct {
        int Asked;
        int Side;
        std::uint32_t Fill;
    } cases[] = {{24, 24, 0xFF000001}, {30, 24, 0xFF000001}, {40, 48, 0xFF000002},
                 {48, 48, 0xFF000002}, {96, 48, 0xFF000002}, {1, 24, 0xFF000001}};
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.Asked));
        std::string error;
        const auto image = ReadCursorFile(file, c.Asked, error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->Width, c.Side);
        EXPECT_EQ(image->Height, c.Side);
        EXPECT_EQ(image->HotspotX, c.Side / 6);
        EXPECT_EQ(image->HotspotY, c.Side / 8);
        ASSERT_EQ(image->Pixels.size(), static_cast<std::size_t>(c.Side * c.Side));
        EXPECT_EQ(image->Pixels.front(), c.Fill);
        EXPECT_EQ(image->Pixels.back(), c.Fill);
    }
}

TEST(CursorFile, ADamagedFileGivesNoImageAndSaysWhy)
{
    const std::string good = CursorFile({{24, 24, 24, 4, 3, 0xFF000001}});
    const std::size_t chunk = 16 + 12;
    const auto damaged = [&](std::size_t at, std::uint32_t value) {
        std::string bytes = good;
        Set(bytes, at, value);
        return bytes;
    };
    const struct {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"empty", ""},
        {"a truncated header", good.substr(0, 10)},
        {"another magic", "Xcus" + good.substr(4)},
        {"a header size past the end", damaged(4, 0xFFFFFFF0)},
        {"a table of contents past the end", damaged(12, 1000)},
        {"a table of contents that wraps 32 bits", damaged(12, 0x15555556)},
        {"no image in the table", damaged(16, 0xfffe0001)},
        {"an image placed past the end", damaged(24, static_cast<std::uint32_t>(good.size()))},
        {"an image placed at the end of 32 bits", damaged(24, 0xFFFFFFFF)},
        {"a chunk of another type", damaged(chunk + 4, 0xfffe0001)},
        {"a chunk header too short", damaged(chunk, 8)},
        {"a zero width", damaged(chunk + 16, 0)},
        {"a zero height", damaged(chunk + 20, 0)},
        {"a width past the format's limit", damaged(chunk + 16, 0x8000)},
        {"a hotspot outside the image", damaged(chunk + 24, 25)},
        {"an image larger than the file", damaged(chunk + 20, 25)},
        {"an image of the largest sides", damaged(chunk + 16, 0x7fff)},
        {"pixels cut short", good.substr(0, good.size() - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string error;
        EXPECT_FALSE(ReadCursorFile(c.Bytes, 24, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(CursorSearchPath, XcursorPathWithHomeExpandedElseTheUsualDirectories)
{
    using Dirs = std::vector<std::string>;
    EXPECT_EQ(CursorSearchPath(nullptr, "/home/u"),
              (Dirs{"/home/u/.icons", "/usr/share/icons", "/usr/share/pixmaps"}));
    EXPECT_EQ(CursorSearchPath("", nullptr), (Dirs{"/usr/share/icons", "/usr/share/pixmaps"}));
    EXPECT_EQ(CursorSearchPath("~/c::/d", "/h"), (Dirs{"/h/c", "/d"}));
}

class CursorTheme : public testing::Test {
protected:
    void SetUp() override
    {
        m_root = std::filesystem::temp_directory_path() /
                 ("form1-cursor-themes-" + std::to_string(getpid()));
        std::filesystem::remove_all(m_root);
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }

    // A theme under one of the two search directories, inheriting `inherits` when not empty,
    // with files of the names given.
    void Theme(int dir, const std::string& name, const std::string& inherits,
               const std::vector<std::string>& cursors)
    {
        const std::filesystem::path theme = Dir(dir) / name;
        std::filesystem::create_directories(theme / "cursors");
        if (!inherits.empty())
            std::ofstream(theme / "index.theme")
                << "[Icon Theme]\nName = " << name << "\nInherits = " << inherits << "\n";
        for (const std::string& cursor : cursors)
            std::ofstream(theme / "cursors" / cursor) << "Xcur";
    }
    std::filesystem::path Dir(int dir) const { return m_root / std::to_string(dir); }
    std::vector<std::string> Path() const { return {Dir(0).string(), Dir(1).string()}; }
    std::string File(int dir, const std::string& theme, const std::string& cursor) const
    {
        return (Dir(dir) / theme / "cursors" / cursor).string();
    }

private:
    std::filesystem::path m_root;
};

TEST_F(CursorTheme, EachNameIsLookedForThroughTheInheritedThemesBeforeTheNext)
{
    static constexpr const char* Names[] = {"default", "left_ptr"};
    // "user" inherits a theme that inherits it back, then one of the second directory.
    Theme(0, "user", "loop, base", {"left_ptr"});
    Theme(0, "loop", "user", {});
    Theme(1, "base", "", {"default"});
    EXPECT_EQ(FindCursorFile("user", Names, Path()), File(1, "base", "default"));
    EXPECT_EQ(FindCursorFile("loop", Names, Path()), File(1, "base", "default"));
    // Without a default anywhere, the arrow's other name in the theme itself.
    std::filesystem::remove(File(1, "base", "default"));
    EXPECT_EQ(FindCursorFile("user", Names, Path()), File(0, "user", "left_ptr"));
    EXPECT_EQ(FindCursorFile("none", Names, Path()), std::nullopt);
    EXPECT_EQ(FindCursorFile("..", Names, Path()), std::nullopt);
}

// A theme's index that is a pipe is not read: opening it for reading would wait for a writer.
TEST_F(CursorTheme, AnIndexThatIsNotAFileIsPassedOver)
{
    static constexpr const char* Names[] = {"default"};
    Theme(0, "piped", "", {"default"});
    ASSERT_EQ(mkfifo((Dir(0) / "piped" / "index.theme").c_str(), 0600), 0);
    EXPECT_EQ(FindCursorFile("piped", Names, Path()), File(0, "piped", "default"));
}

} // namespace
