// Reading icon files: the committed icon, small damaged files, the choice of an image by size,
// and the headless back end taking or refusing an application icon.
#include "platform/headless/headless.h"
#include "platform/iconfile.h"
#include "platform/widgetset.h"

#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Writes the low bytes of the value, lowest first, over bytes that are already there; the string
// is not grown, so the field must lie inside it.
void Put(std::string& b, std::size_t at, std::uint32_t v, int count)
{
    for (int i = 0; i < count; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

// PNG fields need the opposite order: 256 becomes 00 00 01 00.
void PutBe32(std::string& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * (3 - i)));
}

// What the reader looks at of a PNG: its signature and IHDR chunk.
std::string PngHeader(int width, int height)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // 33 bytes are the 8-byte signature plus a chunk of 4 length, 4 name, 13 data and 4 checksum
    // bytes. The new bytes are zero and the checksum stays so; the reader accepts such a header in
    // the tests below.
    png.resize(33);
    PutBe32(png, 8, 13);
    png.replace(12, 4, "IHDR");
    PutBe32(png, 16, width);
    PutBe32(png, 20, height);
    png[24] = 8; // bit depth
    png[25] = 6; // red, green, blue and alpha
    return png;
}

// A 32-bit bitmap with its mask, all zeros.
std::string Bitmap(int size, int bits = 32)
{
    // Depths up to 8 bits carry a full palette of four bytes a colour: 4 bits give 4 << 4 = 64
    // bytes for 16 colours.
    const std::size_t palette = bits <= 8 ? 4u << bits : 0;
    // Rows are rounded up to whole groups of four bytes. At 32 bits a 2-pixel image has colour
    // rows of 8 bytes and mask rows of 4, so it takes 40 + (8 + 4) * 2 = 64 bytes.
    const std::size_t colourRow = (size * bits + 31) / 32 * 4;
    const std::size_t maskRow = (size + 31) / 32 * 4;
    std::string bmp(40 + palette + (colourRow + maskRow) * size, '\0');
    Put(bmp, 0, 40, 4);
    Put(bmp, 4, size, 4);
    Put(bmp, 8, 2 * size, 4);
    Put(bmp, 12, 1, 2);
    Put(bmp, 14, bits, 2);
    return bmp;
}

// Builds a file from pairs of listed size and image bytes. The listed size is not checked against
// the image, so a test can make the two disagree.
std::string IconFile(const std::vector<std::pair<int, std::string>>& images)
{
    std::string file(6 + 16 * images.size(), '\0');
    Put(file, 2, 1, 2);
    Put(file, 4, static_cast<std::uint32_t>(images.size()), 2);
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::size_t e = 6 + 16 * i;
        // The remainder stores 256 as 0, the only way a one-byte field can express it.
        file[e] = file[e + 1] = static_cast<char>(images[i].first % 256);
        Put(file, e + 4, 1, 2);
        // The directory says 32 bits whatever the image holds, so a test that reads back another
        // depth shows that it came from the bitmap's own header.
        Put(file, e + 6, 32, 2);
        Put(file, e + 8, static_cast<std::uint32_t>(images[i].second.size()), 4);
        // The offset is the file's length before the image is appended, so this must come before
        // the append.
        Put(file, e + 12, static_cast<std::uint32_t>(file.size()), 4);
        file += images[i].second;
    }
    return file;
}

// A 4-pixel PNG then a 2-pixel bitmap: entry 1 at byte 6, entry 2 at 22, the PNG at 38 and the
// bitmap at 71.
std::string SmallIcon()
{
    return IconFile({{4, PngHeader(4, 4)}, {2, Bitmap(2)}});
}

// These positions are fixed by hand and must follow any change to the small icon's images: 6 + 2 *
// 16 = 38 for the PNG, then 38 + 33 = 71 for the bitmap. The whole file is 135 bytes.
constexpr std::size_t Entry1 = 6;
constexpr std::size_t Entry2 = 22;
constexpr std::size_t Png = 38;
constexpr std::size_t Bmp = 71;

TEST(IconParser, ReadsTheCommittedIcon)
{
    const std::string file = ReadFileBytes(FORM1_APP_ICON);
    const std::vector<TIconImage> images = ReadIconFile(file);
    ASSERT_EQ(images.size(), 6u);
    const int sizes[] = {256, 128, 64, 48, 32, 16};
    std::size_t offset = 102;
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i].Width, sizes[i]);
        EXPECT_EQ(images[i].Height, sizes[i]);
        EXPECT_EQ(images[i].BitsPerPixel, 32);
        EXPECT_EQ(images[i].Png, i == 0);
        // The image's bytes are a view into the string that was read, not a copy, so that string
        // must outlive the images.
        EXPECT_EQ(images[i].Bytes.data(), file.data() + offset);
        offset += images[i].Bytes.size();
    }
    // Adding up the lengths from 102 ends exactly at the file's size, so there are no gaps and
    // nothing follows the last image.
    EXPECT_EQ(offset, file.size());
}

TEST(IconParser, ReadsASmallIconOfBothKinds)
{
    std::string file = SmallIcon();
    // The PNG's own width and height are raised to 256 as well, because an image that disagrees
    // with its directory entry is refused.
    file[Entry1] = file[Entry1 + 1] = 0;
    PutBe32(file, Png + 16, 256);
    PutBe32(file, Png + 20, 256);
    const std::vector<TIconImage> images = ReadIconFile(file);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_TRUE(images[0].Png);
    EXPECT_EQ(images[0].Width, 256) << "a stored 0 means 256";
    EXPECT_EQ(images[0].Bytes.size(), 33u);
    EXPECT_FALSE(images[1].Png);
    EXPECT_EQ(images[1].Width, 2);
    EXPECT_EQ(images[1].Height, 2);
    // Header, four pixels of four bytes, and two mask rows of four bytes.
    EXPECT_EQ(images[1].Bytes.size(), 40u + 16 + 8);
}

// The function edits an intact small icon in place; the error text is only a part of the expected
// message.
struct TDamage {
    const char* What;
    std::function<void(std::string&)> Damage;
    const char* Error;
};

TEST(IconParser, RefusesDamagedFiles)
{
    // Some values are picked for the arithmetic they provoke. Offset 0xFFFFFFF0 plus 64 bytes
    // wraps to 48 in 32 bits, and size 0xFFFFFFFF from offset 71 wraps to 70; both would then seem
    // to lie inside the file. A count of 3 makes the directory end at 54, past the first image's
    // start at 38. A length of 34 takes the first image to byte 72, one past the second's start at
    // 71.
    const std::vector<TDamage> cases = {
        {"empty", [](std::string& f) { f.clear(); }, "fewer than its header"},
        {"cut inside the header", [](std::string& f) { f.resize(5); }, "fewer than its header"},
        {"reserved field set", [](std::string& f) { Put(f, 0, 1, 2); }, "reserved field is 1"},
        {"a cursor", [](std::string& f) { Put(f, 2, 2, 2); }, "a cursor"},
        {"unknown type", [](std::string& f) { Put(f, 2, 7, 2); }, "type 7"},
        {"no images", [](std::string& f) { Put(f, 4, 0, 2); }, "counts no images"},
        {"count past the end", [](std::string& f) { Put(f, 4, 0xFFFF, 2); },
         "directory of 65535 images needs"},
        {"cut inside the directory", [](std::string& f) { f.resize(30); },
         "directory of 2 images needs 38 bytes; the file has 30"},
        {"count one too many", [](std::string& f) { Put(f, 4, 3, 2); },
         "image 1 starts at offset 38, inside the header and directory"},
        {"empty image", [](std::string& f) { Put(f, Entry1 + 8, 0, 4); }, "image 1 is empty"},
        {"cut inside the last image", [](std::string& f) { f.pop_back(); },
         "image 2 (64 bytes at offset 71) runs past the end of the file at 134"},
        {"offset near 4 GiB", [](std::string& f) { Put(f, Entry2 + 12, 0xFFFFFFF0, 4); },
         "runs past the end"},
        {"size near 4 GiB", [](std::string& f) { Put(f, Entry2 + 8, 0xFFFFFFFF, 4); },
         "runs past the end"},
        {"overlapping images", [](std::string& f) { Put(f, Entry1 + 8, 34, 4); },
         "image 1 and image 2 overlap"},
        {"same bytes twice",
         [](std::string& f) {
             // The first entry now points at the second's 64 bytes and lists the same size, so it
             // is a valid image by itself and only the overlap remains to be refused.
             Put(f, Entry1 + 8, 64, 4);
             Put(f, Entry1 + 12, Bmp, 4);
             f[Entry1] = f[Entry1 + 1] = 2;
         },
         "image 1 and image 2 overlap"},
        {"neither PNG nor bitmap", [](std::string& f) { Put(f, Bmp, 41, 4); },
         "image 2 is neither a PNG nor a bitmap"},
        {"bitmap header longer than the image", [](std::string& f) { Put(f, Bmp, 108, 4); },
         "image 2 is cut off inside its bitmap header"},
        {"bitmap 0 wide", [](std::string& f) { Put(f, Bmp + 4, 0, 4); }, "0 pixels wide"},
        {"bitmap of negative width", [](std::string& f) { Put(f, Bmp + 4, 0xFFFFFFFE, 4); },
         "-2 pixels wide"},
        {"bitmap height not doubled", [](std::string& f) { Put(f, Bmp + 8, 2, 4); },
         "listed as 2 by 2 pixels but is 2 by 1"},
        {"bitmap height odd", [](std::string& f) { Put(f, Bmp + 8, 3, 4); },
         "height field 3 is not twice"},
        {"bitmap with 0 planes", [](std::string& f) { Put(f, Bmp + 12, 0, 2); }, "0 planes"},
        {"bitmap with 7 bits a pixel", [](std::string& f) { Put(f, Bmp + 14, 7, 2); },
         "7 bits per pixel"},
        {"compressed bitmap", [](std::string& f) { Put(f, Bmp + 16, 1, 4); }, "compression 1"},
        {"bitmap without room for its mask", [](std::string& f) { Put(f, Entry2 + 8, 60, 4); },
         "needs 64 bytes with its mask; its entry gives 60"},
        {"bitmap with too big a palette",
         [](std::string& f) {
             // Eight bits can address 256 colours, so a palette of 257 is the smallest count that
             // is too large.
             Put(f, Bmp + 14, 8, 2);
             Put(f, Bmp + 32, 257, 4);
         },
         "257 palette colours for 8 bits"},
        {"bitmap wider than listed", [](std::string& f) { Put(f, Bmp + 4, 1, 4); },
         "listed as 2 by 2 pixels but is 1 by 2"},
        {"PNG cut before its header ends", [](std::string& f) { Put(f, Entry1 + 8, 20, 4); },
         "image 1 is a PNG too short"},
        {"PNG without IHDR first", [](std::string& f) { f.replace(Png + 12, 4, "IDAT"); },
         "does not begin with its IHDR"},
        {"PNG 0 wide", [](std::string& f) { PutBe32(f, Png + 16, 0); }, "PNG of 0 by 4 pixels"},
        {"PNG of 512 pixels", [](std::string& f) { PutBe32(f, Png + 16, 512); },
         "PNG of 512 by 4 pixels"},
        {"PNG with a bad colour type", [](std::string& f) { f[Png + 25] = 5; },
         "colour type 5 at bit depth 8"},
        {"PNG larger than listed", [](std::string& f) { f[Entry1] = 8; },
         "image 1 is listed as 8 by 4 pixels but is 4 by 4"},
    };
    for (const TDamage& c : cases) {
        SCOPED_TRACE(c.What);
        std::string file = SmallIcon();
        // The intact icon must be accepted first, so that the refusal below can only come from the
        // damage. Each case starts from a fresh copy.
        ASSERT_NO_THROW(ReadIconFile(file));
        c.Damage(file);
        try {
            ReadIconFile(file);
            ADD_FAILURE() << "accepted";
        } catch (const EInvalidIcon& e) {
            EXPECT_TRUE(std::string_view(e.what()).starts_with("Invalid icon file: ")) << e.what();
            EXPECT_NE(std::string_view(e.what()).find(c.Error), std::string_view::npos) << e.what();
        }
    }
}

TEST(IconParser, AcceptsPaletteBitmapsAndBitFields)
{
    // Two pixels of 4 bits fill one byte, padded to a row of four; the 64-byte palette comes
    // before the rows.
    std::string paletted = IconFile({{2, Bitmap(2, 4)}});
    EXPECT_EQ(ReadIconFile(paletted).front().BitsPerPixel, 4);

    // Compression 3 puts three four-byte colour masks between the header and the pixels. Since the
    // bitmap is all zeros apart from its header, adding the 12 bytes at the end gives the same
    // content.
    std::string masked = IconFile({{2, Bitmap(2) + std::string(12, '\0')}});
    Put(masked, 22 + 16, 3, 4); // colour masks after the header
    EXPECT_EQ(ReadIconFile(masked).front().BitsPerPixel, 32);
}

TEST(IconParser, ChoosesTheClosestSize)
{
    const std::string file = ReadFileBytes(FORM1_APP_ICON);
    const std::vector<TIconImage> images = ReadIconFile(file);
    // The nearest size wins, and on a tie the larger: 20 is 4 away from 16 and 12 from 32, so it
    // gets 16, while 24, 40 and 96 lie midway and go up. Requests beyond either end get the
    // largest or smallest image.
    const std::pair<int, int> wantedAndChosen[] = {
        {256, 256}, {1000, 256}, {100, 128}, {96, 128}, {64, 64}, {40, 48},
        {32, 32},   {24, 32},    {20, 16},   {1, 16},   {0, 16},
    };
    for (auto [wanted, chosen] : wantedAndChosen)
        EXPECT_EQ(ClosestIconImage(images, wanted).Width, chosen) << "asked for " << wanted;

    // Of two images of the same size, the deeper one, wherever it stands.
    const std::string deepLast = IconFile({{16, Bitmap(16, 8)}, {16, Bitmap(16, 32)}});
    // Both orders are tried, so neither "first wins" nor "last wins" can pass.
    const std::string deepFirst = IconFile({{16, Bitmap(16, 32)}, {16, Bitmap(16, 8)}});
    EXPECT_EQ(ClosestIconImage(ReadIconFile(deepLast), 32).BitsPerPixel, 32);
    EXPECT_EQ(ClosestIconImage(ReadIconFile(deepFirst), 32).BitsPerPixel, 32);

    // With no images there is nothing to return, so the call throws.
    EXPECT_THROW(ClosestIconImage({}, 32), EInvalidIcon);
}

TEST(IconParser, HeadlessBackEndTakesOnlyAUsableIcon)
{
    THeadlessDisplay& display = HeadlessDisplay();
    // The display is shared by the tests of this program, so it is cleared before use and again at
    // the end.
    display.Reset();
    const auto widgetSet = CreateWidgetSet();
    const std::string icon = ReadFileBytes(FORM1_APP_ICON);

    EXPECT_TRUE(widgetSet->SetApplicationIcon(icon));
    EXPECT_EQ(display.ApplicationIcon, icon);

    std::string damaged = icon;
    // One missing byte touches only the last image, yet the whole file is refused.
    damaged.resize(damaged.size() - 1);
    EXPECT_FALSE(widgetSet->SetApplicationIcon(damaged));
    EXPECT_FALSE(widgetSet->SetApplicationIcon("not an icon"));
    EXPECT_EQ(display.ApplicationIcon, icon) << "a refused icon leaves the one before";

    // Empty data is a request for the default here, although the icon reader itself rejects an
    // empty file.
    EXPECT_TRUE(widgetSet->SetApplicationIcon(""));
    EXPECT_EQ(display.ApplicationIcon, "") << "an empty icon restores the default";
    display.Reset();
}

} // namespace
