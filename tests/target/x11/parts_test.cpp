// The X11 back end's logic that needs no display: damage gathering, the system colours' resource
// lookup and icon images as ARGB.
// Before Xlib, whose macro None would rename a type of the test library.
#include <gtest/gtest.h>

#include "platform/x11/colors.h"
#include "platform/x11/connection.h"
#include "platform/x11/damage.h"
#include "platform/x11/icon.h"

#include "harness/iconbitmaps.h"
#include "iconart.h"
#include "tests/support/bytes.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

// Each row uses a region of its own and compares the taken list as a vector, so the order of the
// rectangles counts as well as their values.
TEST(Damage, MergesWhatTouchesAndKeepsTheRestApart)
{
    struct TCase {
        const char* What;
        std::vector<TRect> Added;
        std::vector<TRect> Expected;
    };
    // Right and bottom edges are exclusive: {0, 0, 10, 10} ends where {10, 0, 20, 10} begins, and
    // that counts as touching. A rectangle whose right lies left of its left, such as {5, 5, 4,
    // 9}, is as empty as one of no width. Clipping is to the 400 by 300 given to Take, so {390,
    // 290, 450, 350} comes back as {390, 290, 400, 300}.
    const TCase cases[] = {
        {"nothing", {}, {}},
        {"one", {{10, 10, 20, 20}}, {{10, 10, 20, 20}}},
        {"empty ones", {{10, 10, 10, 20}, {5, 5, 4, 9}}, {}},
        {"overlapping", {{0, 0, 10, 10}, {5, 5, 15, 15}}, {{0, 0, 15, 15}}},
        {"sharing an edge", {{0, 0, 10, 10}, {10, 0, 20, 10}}, {{0, 0, 20, 10}}},
        {"apart", {{0, 0, 10, 10}, {50, 50, 60, 60}}, {{0, 0, 10, 10}, {50, 50, 60, 60}}},
        // The third joins the first two, which then touch each other through it.
        {"bridged", {{0, 0, 10, 10}, {20, 0, 30, 10}, {5, 0, 25, 5}}, {{0, 0, 30, 10}}},
        {"clipped to the window",
         {{-5, -5, 10, 10}, {390, 290, 450, 350}},
         {{0, 0, 10, 10}, {390, 290, 400, 300}}},
        {"outside the window", {{400, 0, 410, 10}, {-10, -10, 0, 0}}, {}},
    };
    for (const TCase& c : cases) {
        TDamageRegion damage;
        for (const TRect& r : c.Added)
            damage.Add(r);
        // Emptiness is judged by the rectangles alone, since the region learns the window's size
        // only in Take. The row outside the window is therefore not empty before Take, although
        // Take then returns nothing. For a row that adds nothing, all_of over no elements is true,
        // which is the wanted answer.
        const bool nothing = std::ranges::all_of(
            c.Added, [](const TRect& r) { return r.Left >= r.Right || r.Top >= r.Bottom; });
        EXPECT_EQ(damage.Empty(), nothing) << c.What;
        EXPECT_EQ(damage.Take(400, 300), c.Expected) << c.What;
        EXPECT_TRUE(damage.Empty()) << c.What << ": taking forgets";
    }
}

TEST(Damage, ManyExposesBecomeTheirBoundingBoxAndTheWholeWindowWins)
{
    TDamageRegion damage;
    // The squares run from (0, 0, 5, 5) to (380, 190, 385, 195): all lie inside the window and no
    // two touch, so the ordinary merging of neighbours cannot bring their number down.
    for (int i = 0; i < 20; ++i)
        damage.Add({i * 20, i * 10, i * 20 + 5, i * 10 + 5});
    const std::vector<TRect> taken = damage.Take(400, 300);
    ASSERT_LE(taken.size(), TDamageRegion::MaxRectangles);
    // A square counts only when a single taken rectangle holds it whole. The set keeps one entry
    // for a square held by several rectangles, so a size of 20 means that none was lost.
    std::set<std::pair<int, int>> covered;
    for (const TRect& r : taken)
        for (int i = 0; i < 20; ++i)
            if (r.Left <= i * 20 && i * 20 + 5 <= r.Right && r.Top <= i * 10 &&
                i * 10 + 5 <= r.Bottom)
                covered.insert({i * 20, i * 10});
    EXPECT_EQ(covered.size(), 20u) << "every exposed rectangle is still painted";

    // Rectangles added before and after AddAll must leave no trace of their own: the result is one
    // rectangle of the size given to Take.
    damage.Add({1, 1, 2, 2});
    damage.AddAll();
    damage.Add({3, 3, 4, 4});
    EXPECT_EQ(damage.Take(400, 300), (std::vector<TRect>{{0, 0, 400, 300}}));
    // Even a request for the whole window yields no rectangle when the width is 0.
    damage.AddAll();
    EXPECT_EQ(damage.Take(0, 300), std::vector<TRect>{}) << "a window of no size";
}

// Numeric values only: the display's XParseColor is tried against a server in the window test.
std::optional<TColor> ParseHex(const std::string& text)
{
    unsigned r = 0, g = 0, b = 0;
    int used = 0;
    // The %n is not counted in sscanf's result, so three conversions mean 3. The check of used
    // catches a short last field: "#12345g" has seven characters and converts to 12, 34 and 5, but
    // stops after six.
    if (text.size() != 7 || std::sscanf(text.c_str(), "#%2x%2x%2x%n", &r, &g, &b, &used) != 3 ||
        used != 7)
        return std::nullopt;
    // A TColor has red in its lowest byte, the reverse of the text's order: "#d8e0e8" becomes
    // 0xE8E0D8.
    return b << 16 | g << 8 | r;
}

// Reads the colours from a database made of the given resource text and destroyed again before
// returning. Complaints about values go to diagnostics, or are dropped when it is null.
TSystemColors ColorsOf(const char* resources, const std::string& instance = "form1",
                       std::vector<std::string>* diagnostics = nullptr)
{
    // Xlib requires this call before other resource manager functions are used.
    XrmInitialize();
    XrmDatabase database = XrmGetStringDatabase(resources);
    const TSystemColors colors =
        ReadSystemColors(database, instance, ParseHex, [&](const std::string& line) {
            if (diagnostics)
                diagnostics->push_back(line);
        });
    XrmDestroyDatabase(database);
    return colors;
}

// Each row names the one index that its resources may change. All the other indices must keep
// their defaults, so a lookup that strays to a neighbouring colour fails too.
TEST(SystemColors, TakesTheProgramsResourcesByNameOrClassAndDefaultsTheRest)
{
    struct TCase {
        const char* Resources;
        std::size_t Index;
        TColor Expected;
        const char* Instance = "form1"; // the program's name
    };
    // The expected value for the rows whose resource must not match: another program's name, a
    // name in the wrong case, or no resource at all.
    const TColor face = DefaultSystemColors()[15];
    // The resource text gives red first and the expected value has it last, so #010203 is
    // 0x030201. Where class and name are both set, the name wins whatever the order of the lines.
    // ParseHex takes exactly seven characters, so the windowText row passes only if the blanks
    // around the value are gone before it is parsed. Names are case-sensitive: btnface is not
    // btnFace.
    const TCase cases[] = {
        {"*btnFace: #d8e0e8", 15, 0xE8E0D8},
        {"*BtnFace: #d8e0e8", 15, 0xE8E0D8},
        {"form1.btnFace: #010203", 15, 0x030201},
        {"Form1.BtnFace: #010203\nform1.btnFace: #0a0b0c", 15, 0x0C0B0A},
        {"Form1*windowText:   #ff0000  ", 8, 0x0000FF},
        {"*btnDkShadow: #123456", 21, 0x563412},
        {"*menuBar: #123456", 30, 0x563412},
        {"xterm*btnFace: #d8e0e8", 15, face},
        {"form1.btnface: #d8e0e8", 15, face},
        {"", 15, face},
        // A test build goes by its own name, in the class of every build.
        {"form1.btnFace: #010203", 15, face, "form1_failing_handler"},
        {"form1_failing_handler.btnFace: #010203", 15, 0x030201, "form1_failing_handler"},
        {"Form1.BtnFace: #010203", 15, 0x030201, "form1_failing_handler"},
        {"*btnFace: #d8e0e8", 15, 0xE8E0D8, "form1_failing_handler"},
    };
    for (const TCase& c : cases) {
        const TSystemColors colors = ColorsOf(c.Resources, c.Instance);
        EXPECT_EQ(colors[c.Index], c.Expected) << c.Resources;
        for (std::size_t i = 0; i < colors.size(); ++i) {
            if (i != c.Index) {
                EXPECT_EQ(colors[i], DefaultSystemColors()[i]) << c.Resources << ", index " << i;
            }
        }
    }
    EXPECT_EQ(ReadSystemColors(nullptr, "form1", ParseHex, [](const std::string&) {}),
              DefaultSystemColors());
}

TEST(ResourceScale, IsXftDpiOver96AndOneForAnythingElse)
{
    struct TCase {
        const char* Resources;
        double Scale;
    };
    // The scale is the value divided by 96: 144 gives 1.5 and 120 gives 1.25. The row with Xft.Dpi
    // matches by class instead of by name. The whole value has to be a number, so "192 dpi" counts
    // as no setting. C's number parsing reads nan and inf as numbers, and 0 and -192 are numbers
    // too, so these four have to be ruled out by their value.
    const TCase cases[] = {
        {"Xft.dpi: 192", 2},
        {"Xft.dpi: 144\n*btnFace: #d8e0e8", 1.5},
        {"Xft.Dpi:\t120  ", 1.25},
        {"Xft.dpi: 96", 1},
        {"Xft.dpi: 168.5", 168.5 / 96},
        {"", 1},
        {"Xft.antialias: 1", 1},
        {"Xft.dpi:", 1},
        {"Xft.dpi: large", 1},
        {"Xft.dpi: 192 dpi", 1},
        {"Xft.dpi: 0", 1},
        {"Xft.dpi: -192", 1},
        {"Xft.dpi: nan", 1},
        {"Xft.dpi: inf", 1},
    };
    XrmInitialize();
    for (const TCase& c : cases) {
        XrmDatabase database = XrmGetStringDatabase(c.Resources);
        EXPECT_EQ(ResourceScale(database), TScale(c.Scale)) << c.Resources;
        XrmDestroyDatabase(database);
    }
    // Without a database the result is the default-constructed scale.
    EXPECT_EQ(ResourceScale(nullptr), TScale());
}

TEST(SystemColors, AValueThatIsNoColourKeepsTheDefaultWithOneLine)
{
    std::vector<std::string> diagnostics;
    // ParseHex refuses grey-ish, while the second resource is good: it must still take effect and
    // must add no line, which is why exactly one line is expected.
    const TSystemColors colors =
        ColorsOf("*btnFace: grey-ish\n*btnShadow: #102030", "form1", &diagnostics);
    EXPECT_EQ(colors[15], DefaultSystemColors()[15]);
    EXPECT_EQ(colors[16], 0x302010u);
    ASSERT_EQ(diagnostics.size(), 1u);
    // The line names the resource with the instance in front, although the database has it as
    // *btnFace, and quotes the refused value.
    EXPECT_NE(diagnostics[0].find("form1.btnFace"), std::string::npos) << diagnostics[0];
    EXPECT_NE(diagnostics[0].find("grey-ish"), std::string::npos) << diagnostics[0];
}

TEST(SystemColors, EveryNamedIndexHasNamesOfItsOwn)
{
    std::set<std::string> names, classes;
    std::size_t unnamed = 0;
    // Exactly one entry of the table has a null Name. It has to be skipped before the strings are
    // built, since a std::string cannot be made from a null pointer.
    for (const TSystemColorResource& resource : SystemColorResources()) {
        if (!resource.Name) {
            ++unnamed;
            continue;
        }
        names.insert(resource.Name);
        classes.insert(resource.Class);
        std::string lowered = resource.Class;
        // Only the first letter is lowered, by ASCII arithmetic, so BtnFace must become btnFace
        // with its inner capital kept.
        lowered[0] = static_cast<char>(lowered[0] - 'A' + 'a');
        EXPECT_EQ(lowered, resource.Name) << "the class is the name with a capital";
    }
    EXPECT_EQ(unnamed, 1u);
    // The sets drop duplicates, so equal counts prove that no two entries share a name and, on the
    // next line, that no two share a class.
    EXPECT_EQ(names.size(), SystemColorResources().size() - unnamed);
    EXPECT_EQ(classes.size(), names.size());
}

// Writes the low count bytes of v at offset at, lowest byte first: 40 in four bytes becomes 28 00
// 00 00. It overwrites and does not grow the string, which must already be long enough.
void Put(std::string& b, std::size_t at, std::uint32_t v, int count)
{
    for (int i = 0; i < count; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// A 2 by 2 bitmap image: the given palette, then the pixels' values (palette indices or
// colours) and mask bits, both top row first, stored bottom-up as the format has them.
TIconImage Bitmap2x2(int bits, const std::vector<std::uint32_t>& palette,
                     const std::vector<std::uint32_t>& pixels, const std::vector<int>& mask,
                     std::string& storage)
{
    // Bytes in one row of two pixels, rounded up to a multiple of four as the format demands: at 1
    // bit (2 + 31) / 32 * 4 = 4, at 24 bits (48 + 31) / 32 * 4 = 8.
    const std::size_t colourRow = (2 * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    // A header of 40 bytes, the palette, two colour rows and two mask rows; two mask bits also
    // fill up to 4 bytes. Filling with zeros leaves the unset header fields and the padding zero,
    // and lets the pixel bits be combined with OR below.
    storage.assign(40 + 4 * palette.size() + (colourRow + 4) * 2, '\0');
    Put(storage, 0, 40, 4);
    Put(storage, 4, 2, 4);
    // An icon's bitmap header gives twice the image's height, here 4 for 2 rows, because it counts
    // the mask rows along with the colour rows.
    Put(storage, 8, 4, 4);
    Put(storage, 12, 1, 2);
    Put(storage, 14, static_cast<std::uint32_t>(bits), 2);
    Put(storage, 32, static_cast<std::uint32_t>(palette.size()), 4);
    for (std::size_t i = 0; i < palette.size(); ++i)
        Put(storage, 40 + 4 * i, palette[i], 4);
    const std::size_t colours = 40 + 4 * palette.size();
    const std::size_t masks = colours + 2 * colourRow;
    for (std::size_t y = 0; y < 2; ++y) {
        // The first row given is the last one stored.
        const std::size_t row = 1 - y;
        for (std::size_t x = 0; x < 2; ++x) {
            const std::uint32_t value = pixels[2 * y + x];
            if (bits < 8) {
                // Pixels under 8 bits share a byte, the leftmost in the highest bits. At 4 bits,
                // pixel 0 is shifted by 8 - 4 - 0 = 4 and pixel 1 by 8 - 4 - 4 = 0; at 1 bit,
                // pixel 0 is shifted by 7. The OR keeps the neighbour already stored in that byte.
                const std::size_t bit = x * static_cast<std::size_t>(bits);
                storage[colours + row * colourRow + bit / 8] =
                    static_cast<char>(storage[colours + row * colourRow + bit / 8] |
                                      static_cast<char>(value << (8 - bits - bit % 8)));
            } else {
                Put(storage, colours + row * colourRow + x * static_cast<std::size_t>(bits) / 8,
                    value, bits / 8);
            }
            // A set mask bit makes the pixel transparent. The mask too has its leftmost pixel in
            // the highest bit, 0x80 for x = 0 and 0x40 for x = 1.
            if (mask[2 * y + x])
                storage[masks + row * 4] =
                    static_cast<char>(storage[masks + row * 4] | (0x80 >> x));
        }
    }
    return {2, 2, bits, false, storage};
}

TEST(IconImages, BitmapsOfEveryDepthTakeTheirMask)
{
    struct TCase {
        const char* What;
        int Bits;
        std::vector<std::uint32_t> Palette;
        std::vector<std::uint32_t> Pixels;
        std::vector<int> Mask;
        std::vector<std::uint32_t> Expected; // top row first
    };
    // As little-endian words the entries read 0x00RRGGBB: red, green, blue and a mixed colour.
    // Their top byte is unused and must not be taken for alpha.
    const std::vector<std::uint32_t> palette{0x00FF0000, 0x0000FF00, 0x000000FF, 0x00102030};
    // A masked pixel becomes 0 as a whole, its colour included, and the rest get alpha 0xFF. At 16
    // bits each five-bit channel is widened to the full range: 0x7C00 is red 31, which becomes
    // 0xFF. At 32 bits the alpha bytes decide: if all are 0 the mask applies; otherwise alpha is
    // kept as stored, so 0x00445566 stays although other pixels of that image have alpha.
    const TCase cases[] = {
        {"1 bit",
         1,
         {0x00000000, 0x00FFFFFF},
         {1, 0, 0, 1},
         {0, 0, 1, 0},
         {0xFFFFFFFF, 0xFF000000, 0x00000000, 0xFFFFFFFF}},
        {"4 bits",
         4,
         palette,
         {3, 2, 1, 0},
         {0, 1, 0, 0},
         {0xFF102030, 0x00000000, 0xFF00FF00, 0xFFFF0000}},
        {"8 bits",
         8,
         palette,
         {0, 1, 2, 3},
         {0, 0, 0, 1},
         {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x00000000}},
        {"16 bits, five of each",
         16,
         {},
         {0x7C00, 0x03E0, 0x001F, 0x7FFF},
         {0, 0, 0, 0},
         {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}},
        {"24 bits",
         24,
         {},
         {0x112233, 0x445566, 0x778899, 0xAABBCC},
         {1, 0, 0, 0},
         {0x00000000, 0xFF445566, 0xFF778899, 0xFFAABBCC}},
        {"32 bits without alpha: the mask",
         32,
         {},
         {0x112233, 0x445566, 0x778899, 0xAABBCC},
         {0, 0, 1, 0},
         {0xFF112233, 0xFF445566, 0x00000000, 0xFFAABBCC}},
        {"32 bits with alpha: the mask is ignored",
         32,
         {},
         {0x80112233, 0x00445566, 0xFF778899, 0x01AABBCC},
         {1, 1, 1, 1},
         {0x80112233, 0x00445566, 0xFF778899, 0x01AABBCC}},
    };
    for (const TCase& c : cases) {
        std::string storage;
        const TArgbImage image =
            DecodeIconImage(Bitmap2x2(c.Bits, c.Palette, c.Pixels, c.Mask, storage));
        EXPECT_EQ(image.Width, 2) << c.What;
        EXPECT_EQ(image.Height, 2) << c.What;
        EXPECT_EQ(image.Pixels, c.Expected) << c.What;
    }
}

// Walks the property as a sequence of images in the order of iconart::Sizes, each a width, a
// height and then width times height ARGB pixels, top row first.
TEST(IconImages, TheApplicationIconsPropertyHoldsEveryImageOfTheFile)
{
    const std::string file = ReadFileBytes(FORM1_APP_ICON);
    ASSERT_FALSE(file.empty());
    const std::vector<std::uint32_t> property = IconProperty(file);

    // Decoded by the harness's own code: the bitmaps; drawn again by the icon's art: the PNG.
    const std::map<int, TImage> bitmaps = ReadIconBitmaps(FORM1_APP_ICON);
    std::size_t at = 0;
    for (const int size : iconart::Sizes) {
        ASSERT_LE(at + 2, property.size());
        // These checks stop the test at the first mismatch, since each later offset is worked out
        // from the sizes before it.
        ASSERT_EQ(property[at], static_cast<unsigned long>(size));
        ASSERT_EQ(property[at + 1], static_cast<unsigned long>(size));
        at += 2;
        std::vector<std::uint32_t> expected;
        if (const auto bitmap = bitmaps.find(size); bitmap != bitmaps.end()) {
            expected = bitmap->second.Pixels;
        } else {
            const iconart::TImage art = iconart::Draw(size);
            // The art's bytes are red, green, blue, alpha; the property wants alpha on top. The
            // bytes 11 22 33 80 become 0x80112233.
            for (std::size_t i = 0; i + 3 < art.Rgba.size(); i += 4)
                expected.push_back(static_cast<std::uint32_t>(art.Rgba[i + 3]) << 24 |
                                   static_cast<std::uint32_t>(art.Rgba[i]) << 16 |
                                   static_cast<std::uint32_t>(art.Rgba[i + 1]) << 8 |
                                   art.Rgba[i + 2]);
        }
        const std::size_t pixels = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
        ASSERT_LE(at + pixels, property.size());
        const std::vector<std::uint32_t> actual(property.begin() + static_cast<long>(at),
                                                property.begin() + static_cast<long>(at + pixels));
        EXPECT_EQ(actual, expected) << "the " << size << "-pixel image";
        at += pixels;
    }
    // Nothing may follow the last image.
    EXPECT_EQ(at, property.size());
}

// The property is sent a piece at a time: however the pieces fall across rows and images, they
// make up the whole, only the first says so, and each but the last is full.
TEST(IconImages, ThePropertyInPiecesOfAnySizeIsTheWhole)
{
    const std::string file = ReadFileBytes(FORM1_APP_ICON);
    ASSERT_FALSE(file.empty());
    const std::vector<std::uint32_t> whole = IconProperty(file);
    // Pieces of one value part even a width from its height, while a buffer of one value more than
    // the whole must give a single piece that does not fill it.
    for (const std::size_t size :
         {std::size_t{1}, std::size_t{255}, std::size_t{4099}, whole.size() + 1}) {
        // The buffer's length sets the size of the pieces. Its elements are unsigned long because
        // Xlib takes 32-bit property data as longs, even where a long has 64 bits.
        std::vector<unsigned long> piece(size);
        std::vector<std::uint32_t> sent;
        std::vector<std::size_t> sizes;
        int firsts = 0;
        StreamIconProperty(file, piece, [&](std::span<const unsigned long> values, bool first) {
            // This has to come before the push_back: sizes is empty only during the first call.
            EXPECT_EQ(first, sizes.empty()) << "pieces of " << size;
            firsts += first;
            sizes.push_back(values.size());
            sent.insert(sent.end(), values.begin(), values.end());
        });
        EXPECT_EQ(firsts, 1) << "pieces of " << size;
        EXPECT_EQ(sent, whole) << "pieces of " << size;
        // The last piece may be short and is left out. Writing the bound as i + 1 < size() also
        // avoids the wrap-around of size() - 1 if there were no pieces.
        for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
            ASSERT_EQ(sizes[i], size) << "piece " << i << " of pieces of " << size;
    }
}

// PNG images of each kind: those read with zlib alone (RGB, RGBA), those libpng's row reader
// takes (palette with transparency, grey, grey with alpha) and one left to its whole-image
// reading (16 bits a channel, linear): each decodes to what libpng's own simplified reading gives.
// The pixels vary enough that the encoder picks more than one row filter.
TEST(IconImages, PngImagesOfEveryKindDecodeAsLibpngReadsThem)
{
    struct TCase {
        const char* What;
        png_uint_32 Format;
    };
    const TCase cases[] = {
        {"palette with transparency", PNG_FORMAT_RGBA | PNG_FORMAT_FLAG_COLORMAP},
        {"grey", PNG_FORMAT_GRAY},
        {"grey with alpha", PNG_FORMAT_GA},
        {"RGB", PNG_FORMAT_RGB},
        {"RGBA", PNG_FORMAT_RGBA},
        {"16-bit linear RGBA", PNG_FORMAT_LINEAR_RGB_ALPHA},
    };
    constexpr int Width = 61, Height = 23;
    for (const TCase& c : cases) {
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = Width;
        png.height = Height;
        png.format = c.Format;
        // The size follows from the width, the height and the format, so those must be set first.
        // With a colour map a pixel is one byte, its index.
        const std::size_t bytes = PNG_IMAGE_SIZE(png);
        std::vector<unsigned char> pixels(bytes);
        for (std::size_t i = 0; i < bytes; ++i)
            pixels[i] = static_cast<unsigned char>(i % 7 == 0 ? i * 37 % 251 : i / 3 + i % 5);
        // The entry count must be set before PNG_IMAGE_COLORMAP_SIZE is used, which multiplies by
        // it: 4 entries of 4 channels make the 16 bytes filled below.
        if (c.Format & PNG_FORMAT_FLAG_COLORMAP)
            png.colormap_entries = 4;
        std::vector<unsigned char> colormap(PNG_IMAGE_COLORMAP_SIZE(png));
        if (c.Format & PNG_FORMAT_FLAG_COLORMAP) {
            // Entry 0 is 0, 60, 120, 180 and entry 1 is 240, 44, 104, 164. The alphas come to 180,
            // 164, 148 and 132, so each palette entry is partly transparent.
            for (std::size_t i = 0; i < 16; ++i)
                colormap[i] = static_cast<unsigned char>(i * 60 % 256);
            // Indices have to stay below the four entries of the map.
            for (unsigned char& p : pixels)
                p %= 4;
        }
        // The first call writes no image and only sets size. It is a macro that takes the address
        // of png itself, unlike the function called after it.
        png_alloc_size_t size = 0;
        ASSERT_TRUE(
            png_image_write_get_memory_size(png, size, 0, pixels.data(), 0, colormap.data()))
            << c.What << ": " << png.message;
        std::string encoded(size, '\0');
        ASSERT_TRUE(png_image_write_to_memory(&png, encoded.data(), &size, 0, pixels.data(), 0,
                                              colormap.data()))
            << c.What << ": " << png.message;
        encoded.resize(size);

        png_image read{};
        read.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&read, encoded.data(), encoded.size()));
        // Blue, green, red, alpha in memory is 0xAARRGGBB when read as a little-endian 32-bit
        // word, the form DecodeIconImage gives.
        read.format = PNG_FORMAT_BGRA;
        std::vector<std::uint32_t> expected(Width * Height);
        ASSERT_TRUE(png_image_finish_read(&read, nullptr, expected.data(), 0, nullptr));

        const TIconImage image{Width, Height, 32, true, encoded};
        EXPECT_EQ(DecodeIconImage(image).Pixels, expected) << c.What;
    }
}

// A PNG written here rather than by libpng, whose encoder picks the filters itself: row y with
// filter y % 5 (none, sub, up, average, Paeth) and a byte per channel.
struct THandMadePng {
    int Width;
    int Height;
    int Channels; // 3 (RGB) or 4 (RGBA)
    // Rows from the top, each Width * Channels bytes with no padding. The methods do not check the
    // length, so it must match the three fields above.
    std::vector<unsigned char> Pixels;

    // The filter bytes and filtered rows, as they go into the zlib stream.
    std::string FilteredRows(int unknownFilterRow = -1) const
    {
        // The filters work on bytes, and the left neighbour of a byte is the same channel of the
        // pixel before, c bytes back.
        const auto c = static_cast<std::size_t>(Channels);
        const std::size_t rowBytes = c * static_cast<std::size_t>(Width);
        std::string rows;
        for (int y = 0; y < Height; ++y) {
            const unsigned char* row = Pixels.data() + static_cast<std::size_t>(y) * rowBytes;
            // The unfiltered byte i of this row or, with dy = -1, of the row above, moved one
            // pixel to the left on request. Neighbours outside the image count as 0, as PNG
            // defines it.
            const auto at = [&](std::size_t i, int dy, bool left) -> int {
                if ((left && i < c) || y + dy < 0)
                    return 0;
                // The offset is computed in signed arithmetic because it is negative for the row
                // above.
                return row[static_cast<std::ptrdiff_t>(i - (left ? c : 0)) +
                           dy * static_cast<std::ptrdiff_t>(rowBytes)];
            };
            // PNG knows the filters 0 to 4, so 5 is unknown to a reader. Such a row is stored
            // unpredicted, and the default of -1 matches no row.
            const int filter = y == unknownFilterRow ? 5 : y % 5;
            rows += static_cast<char>(filter);
            for (std::size_t i = 0; i < rowBytes; ++i) {
                const int a = at(i, 0, true), b = at(i, -1, false), d = at(i, -1, true);
                int predicted = 0;
                if (filter == 1)
                    predicted = a;
                else if (filter == 2)
                    predicted = b;
                else if (filter == 3)
                    predicted = (a + b) / 2;
                else if (filter == 4) {
                    // The Paeth estimate is a + b - d, and these are its distances from a, b and d
                    // with the terms cancelled. For a = 10, b = 20, d = 12 the estimate is 18 and
                    // the distances are 8, 2 and 6, so b is chosen.
                    const int pa = std::abs(b - d), pb = std::abs(a - d),
                              pc = std::abs(a + b - 2 * d);
                    // The order settles ties, left before above before upper left, and a decoder
                    // has to settle them in the same way.
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : d;
                }
                // The difference is kept modulo 256: a byte 3 predicted as 10 is stored as 249.
                rows += static_cast<char>(row[i] - predicted);
            }
        }
        return rows;
    }

    // The file around a zlib stream, its data in IDAT chunks of 1 byte (so that even the zlib
    // header is split), 7 bytes and then 100 at most.
    std::string File(const std::string& stream) const
    {
        std::string file("\x89PNG\r\n\x1a\n", 8);
        const auto chunk = [&](const char* type, const std::string& data) {
            // The CRC covers the type and the data but not the length, so those two are joined
            // first.
            std::string typeAndData = type + data;
            const auto be32 = [&](std::uint32_t v) {
                for (int shift = 24; shift >= 0; shift -= 8)
                    file += static_cast<char>(v >> shift);
            };
            be32(static_cast<std::uint32_t>(data.size()));
            file += typeAndData;
            be32(static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(typeAndData.data()),
                      static_cast<uInt>(typeAndData.size()))));
        };
        std::string header;
        for (const int side : {Width, Height})
            for (int shift = 24; shift >= 0; shift -= 8)
                header += static_cast<char>(side >> shift);
        // Bit depth 8, colour type 6 for RGBA or 2 for RGB, then compression, filter method and
        // interlacing, all 0. The braces make a string of these five characters.
        header += std::string{8, static_cast<char>(Channels == 4 ? 6 : 2), 0, 0, 0};
        chunk("IHDR", header);
        // The step's comma order matters: at moves on by the old size before the new one is
        // chosen. The chunks start at 0, 1, 8, 108 and so on.
        for (std::size_t at = 0, size = 1; at < stream.size(); at += size, size = at == 1 ? 7 : 100)
            chunk("IDAT", stream.substr(at, size));
        chunk("IEND", {});
        return file;
    }
};

std::string Compressed(const std::string& bytes)
{
    // compressBound gives the largest possible result. compress2 then sets size to the length
    // really used, and the string is cut to it so that no spare zeros follow the stream.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string stream(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &size,
                        reinterpret_cast<const Bytef*>(bytes.data()),
                        static_cast<uLong>(bytes.size()), 6),
              Z_OK);
    stream.resize(size);
    return stream;
}

// Every row filter, RGB and RGBA, at the narrowest, an odd and the widest width an icon has:
// each image decodes to what libpng reads, both as an image and in the property.
TEST(IconImages, PngRowsOfEveryFilterDecodeAsLibpngReadsThem)
{
    const int cases[][2] = {{3, 1}, {4, 1}, {3, 61}, {4, 61}, {3, 256}, {4, 256}};
    for (const auto& [channels, width] : cases) {
        const std::string what =
            std::string(channels == 4 ? "RGBA" : "RGB") + ", " + std::to_string(width) + " wide";
        // Twelve rows use each of the five filters at least twice. At width 1 every left neighbour
        // lies outside the image.
        THandMadePng png{width, 12, channels, {}};
        // Noise and smooth runs, so that Paeth chooses each of its three.
        std::uint32_t seed = 12345;
        png.Pixels.resize(static_cast<std::size_t>(channels * width * png.Height));
        for (std::size_t i = 0; i < png.Pixels.size(); ++i) {
            // The fixed seed gives the same pixels in every run, and the unsigned multiplication
            // wraps by definition. The noise is taken from bit 16 upwards, as the lowest bits of
            // such a generator repeat quickly.
            seed = seed * 1103515245 + 12345;
            png.Pixels[i] = static_cast<unsigned char>(i % 40 < 20 ? seed >> 16 : i / 7);
        }
        const std::string encoded = png.File(Compressed(png.FilteredRows()));

        png_image read{};
        read.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&read, encoded.data(), encoded.size()))
            << what << ": " << read.message;
        read.format = PNG_FORMAT_BGRA;
        std::vector<std::uint32_t> expected(static_cast<std::size_t>(width * png.Height));
        ASSERT_TRUE(png_image_finish_read(&read, nullptr, expected.data(), 0, nullptr)) << what;

        const TIconImage image{width, png.Height, 8 * channels, true, encoded};
        EXPECT_EQ(DecodeIconImage(image).Pixels, expected) << what;

        // In an icon file of this one image: the property's longs take the same path.
        std::string icon("\0\0\1\0\1\0", 6);
        // The directory has one byte for the width, in which 0 means 256.
        icon += static_cast<char>(width == 256 ? 0 : width);
        icon += static_cast<char>(png.Height);
        icon += std::string("\0\0\1\0\x20\0", 6);
        // The image's length and its offset, lowest byte first. The offset 22 is the 6-byte file
        // header plus one directory entry of 16 bytes.
        for (const std::uint32_t v : {static_cast<std::uint32_t>(encoded.size()), 22u})
            for (int shift = 0; shift < 32; shift += 8)
                icon += static_cast<char>(v >> shift);
        icon += encoded;
        std::vector<std::uint32_t> property{static_cast<std::uint32_t>(width),
                                            static_cast<std::uint32_t>(png.Height)};
        property.insert(property.end(), expected.begin(), expected.end());
        EXPECT_EQ(IconProperty(icon), property) << what;
    }
}

// A zlib stream that the chunks' CRCs vouch for but that is not sound is refused with the
// reader's own message, whatever part of it is wrong.
TEST(IconImages, AnUnsoundImageStreamIsRefused)
{
    THandMadePng png{16, 8, 4, std::vector<unsigned char>(16 * 8 * 4, 0x5A)};
    const std::string rows = png.FilteredRows(), stream = Compressed(rows);
    // Replaces the two bytes of the zlib header and keeps the compressed data after them.
    const auto withHeader = [&](unsigned char cmf, unsigned char flg) {
        std::string s = stream;
        s[0] = static_cast<char>(cmf);
        s[1] = static_cast<char>(flg);
        return s;
    };
    // FLG such that CMF * 256 + FLG is a multiple of 31, with the dictionary bit given.
    const auto checked = [](unsigned char cmf, unsigned char flags) {
        // For 0x78 with no flags, 0x7800 leaves 30 when divided by 31, so 1 is added. With 0x20
        // the remainder is already 0, and the outer % 31 then adds 0. The addition is at most 30,
        // so it fits in the five check bits and leaves the dictionary bit alone.
        return static_cast<unsigned char>(flags + (31 - (cmf * 256 + flags) % 31) % 31);
    };
    struct TCase {
        const char* What;
        std::string Stream;
    };
    // The dictionary, method and window rows have valid check bits, so that each can be refused
    // only for the field it names: 0x79 is method 9, 0x88 a window of 64 KiB. In the last row the
    // zlib stream itself is sound and only the filter byte of row 3 is wrong.
    const TCase cases[] = {
        {"the header's check bits wrong",
         withHeader(0x78, static_cast<unsigned char>(stream[1] ^ 1))},
        {"a preset dictionary", withHeader(0x78, checked(0x78, 0x20))},
        {"a method other than deflate", withHeader(0x79, checked(0x79, 0))},
        {"a window over 32 KiB", withHeader(0x88, checked(0x88, 0))},
        {"no more than the header", stream.substr(0, 2)},
        {"the data cut short", stream.substr(0, stream.size() / 2)},
        {"the deflate data damaged",
         [&] {
             // Byte 2 is the first one after the zlib header and holds the type of the first
             // block.
             std::string s = stream;
             s[2] = static_cast<char>(0xFF); // a block type deflate does not have
             return s;
         }()},
        {"a row of an unknown filter", Compressed(png.FilteredRows(3))},
    };
    for (const TCase& c : cases) {
        const std::string encoded = png.File(c.Stream);
        const TIconImage image{png.Width, png.Height, 32, true, encoded};
        try {
            DecodeIconImage(image);
            // This records the failure without leaving the loop, so the remaining cases still run.
            // An exception of another type is not caught here and fails the test.
            ADD_FAILURE() << c.What << ": decoded";
        } catch (const EInvalidIcon& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(
                "Invalid icon file: a PNG image cannot be decoded: "))
                << c.What << ": " << e.what();
        }
    }
    // The stream itself, through the same chunks, is sound.
    EXPECT_EQ(DecodeIconImage({png.Width, png.Height, 32, true, png.File(stream)}).Pixels.size(),
              std::size_t{16 * 8});
}

TEST(IconImages, ADamagedFileGivesNoProperty)
{
    const std::string file = ReadFileBytes(FORM1_APP_ICON);
    // Cut inside the 32-pixel image, as the damaged test build's entry is.
    EXPECT_THROW(IconProperty(file.substr(0, 133000)), EInvalidIcon);
    // The directory is sound, but the PNG's data is not.
    std::string broken = file;
    // Overwrites 340 bytes and keeps the file's length, so here, unlike in the cut file above, no
    // read runs past the end.
    for (std::size_t i = 102 + 60; i < 102 + 400; ++i)
        broken[i] = 'x';
    EXPECT_THROW(IconProperty(broken), EInvalidIcon);
}

} // namespace
