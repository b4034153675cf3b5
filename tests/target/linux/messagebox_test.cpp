// The failure box that both Linux back ends show, without a display: line breaking, the layout
// within the screen's room, the answers to keys and the pointer, and its picture in a raster.
#include <gtest/gtest.h>

#include "platform/linux/fontface.h"
#include "platform/linux/messagebox.h"
#include "platform/linux/textlayout.h"

#include <optional>
#include <string>
#include <vector>

namespace {

// Ten pixels a character, to see where lines break.
int TenEach(std::string_view text)
{
    int characters = 0;
    // Bytes of the form 10xxxxxx only continue a UTF-8 character, so they add nothing: "\xC3\xA9"
    // is two bytes but one character, 10 pixels.
    for (const char c : text)
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return 10 * characters;
}

// A face of ten-pixel cells and 13-pixel lines that draws nothing: the layout alone. Made for a
// whole scale, its cells and lines are that many times as large, as a font's nearly are.
class TCellFace : public TTextFace {
public:
    // Ten characters are 100 pixels wide at 1 and 200 at 2, so the same text breaks at the same
    // places when the room grows by the same factor.
    explicit TCellFace(int scale = 1) : m_scale(scale) {}
    int Ascent() const override { return 10 * m_scale; }
    int Descent() const override { return 3 * m_scale; }
    int Width(std::string_view text) const override { return TenEach(text) * m_scale; }
    void Draw(TRaster&, int, int, std::string_view, TColor) const override {}

private:
    int m_scale;
};

std::string NumberedLines(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST(TextLayout, BreaksLinesAtSpacesWithinTheWidth)
{
    struct TCase {
        const char* Text;
        std::vector<std::string> Expected;
    };
    // A width of 100 holds ten characters. "three four" is exactly ten and stays whole, and a word
    // of fifteen is split after the tenth. A "\r\n" ends one line, an empty paragraph keeps its
    // own empty line, and spaces at the end make no line of their own.
    const TCase cases[] = {
        {"short", {"short"}},
        {"", {""}},
        {"one two three four", {"one two", "three four"}},
        {"abcdefghijklmno", {"abcdefghij", "klmno"}},
        {"first\nsecond\r\n\nfourth", {"first", "second", "", "fourth"}},
        {"ends with spaces      ", {"ends with", "spaces"}},
        {"bad \xFF byte and \xE2\x82", {"bad \xEF\xBF\xBD", "byte and \xEF\xBF\xBD"}},
        {"\xED\xA0\x80 \xC0\xAF",
         {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD"}},
        {"caf\xC3\xA9 \xE2\x82\xAC\xE2\x82\xAC", {"caf\xC3\xA9 \xE2\x82\xAC\xE2\x82\xAC"}},
    };
    const auto width = [](const std::string& text) { return TenEach(text); };
    for (const TCase& c : cases)
        EXPECT_EQ(WrapText(c.Text, 100, width), c.Expected) << c.Text;
}

TEST(TextLayout, StopsAtTheLineLimitWithinAParagraphOrBetweenThem)
{
    const auto width = [](const std::string& text) { return TenEach(text); };
    EXPECT_EQ(WrapText(NumberedLines(3000), 100, width, 2),
              (std::vector<std::string>{"line 1", "line 2"}));
    // One paragraph that would fill 10,000 lines of ten characters is cut after three, so the
    // limit counts wrapped lines, not paragraphs.
    EXPECT_EQ(WrapText(std::string(100000, 'x'), 100, width, 3),
              std::vector<std::string>(3, std::string(10, 'x')));
}

TEST(TextLayout, DecodesUtf8WithOneReplacementForEachMalformedSequence)
{
    EXPECT_EQ(DecodeUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), U"a\u00E9\u20AC\U0001F600");
    // \xE2\x82 starts a three-byte character that the z cuts short: the two bytes give one
    // replacement and the z is still decoded. \xED cannot be followed by \xA0 in UTF-8, as that
    // would make a surrogate, so those three bytes give one replacement each.
    EXPECT_EQ(DecodeUtf8("\xFF\xE2\x82z\xED\xA0\x80"), U"\uFFFD\uFFFDz\uFFFD\uFFFD\uFFFD");
}

// The layout of a Windows message box: 80x25 buttons 8 pixels apart at the bottom right, 12 in
// from the edges, 18 below the text (67 pixels besides the lines); at least 240 wide; never larger
// than the room, where the buttons stay whole and the text is cut with a last line "…".
TEST(MessageBoxLayout, FitsTheRoomWithTheButtonsWholeAndTheTextCutWithAMark)
{
    const TCellFace face;
    // This is 2000 pixels with no space to break at. A limit of 440 takes 44 characters a line, so
    // five lines; a room of 300 leaves 276 for text, which is 27 characters or 270 pixels, so
    // eight lines in a box of 270 + 24 = 294.
    const std::string longLine(200, 'x');
    struct TCase {
        const char* What;
        std::string Message;
        bool CanContinue;
        int RoomWidth, RoomHeight;
        int Width, Height;
        std::size_t Lines;
        bool Cut;
    } cases[] = {
        {"a short message", "Failed", true, 1024, 720, 240, 67 + 13, 1, false},
        {"only OK", "Failed", false, 1024, 720, 240, 67 + 13, 1, false},
        {"a long line, wrapped at 440", longLine, true, 1024, 720, 464, 67 + 5 * 13, 5, false},
        {"a long line on a narrow screen", longLine, true, 300, 720, 294, 67 + 8 * 13, 8, false},
        {"100 lines on a 768-pixel screen", NumberedLines(100), true, 976, 720, 240, 67 + 50 * 13,
         50, true},
        {"3000 lines", NumberedLines(3000), true, 976, 720, 240, 67 + 50 * 13, 50, true},
        {"a room smaller than the buttons", longLine, true, 100, 60, 192, 67 + 13, 1, true},
    };
    // Fifty lines make 67 + 650 = 717 pixels and a fifty-first would make 730, past the room's
    // 720. In the 100x60 room the two buttons still take 168 + 24 = 192 and one line is kept, so
    // that box comes out larger than its room.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const TMessageBox box(face, c.Message, c.CanContinue, c.RoomWidth, c.RoomHeight);
        EXPECT_EQ(box.Width(), c.Width);
        EXPECT_EQ(box.Height(), c.Height);
        ASSERT_EQ(box.Lines().size(), c.Lines);
        // The bytes are "…" in UTF-8. A cut text ends in a line of the mark alone, and an uncut
        // text must not.
        EXPECT_EQ(box.Lines().back() == "\xE2\x80\xA6", c.Cut) << box.Lines().back();
        for (const std::string& line : box.Lines())
            EXPECT_LE(TenEach(line), box.Width() - 24) << line;
        ASSERT_EQ(box.Buttons().size(), c.CanContinue ? 2u : 1u);
        // Two buttons and their gap take 80 + 8 + 80 = 168, so in a box 240 wide OK starts at 60.
        // OK alone starts at 148, where Cancel would be.
        int left = box.Width() - 12 - (c.CanContinue ? 168 : 80);
        for (const TBoxButton& button : box.Buttons()) {
            EXPECT_EQ(button.Bounds, (TRect{left, box.Height() - 37, left + 80, box.Height() - 12}))
                << button.Caption;
            left += 88;
        }
    }
    const TMessageBox hundred(face, NumberedLines(100), true, 976, 720);
    // The fiftieth line gives its place to the mark, so index 48 holds the last numbered line
    // shown.
    EXPECT_EQ(hundred.Lines()[48], "line 49");
}

TEST(MessageBoxInput, KeysAndThePointerAnswerWithTheButtonTheyMean)
{
    const TCellFace face;
    // OK at x 60..139 and Cancel at 148..227, y 43..67, in a 240x80 box.
    struct TStep {
        // Down and Up use only the key, the three pointer kinds only X and Y, and Close none of
        // them.
        enum { Down, Up, Press, Move, Release, Close } Kind;
        TBoxKey Key{TBoxKey::Other};
        int X{0}, Y{0};
    };
    using S = TStep;
    struct TCase {
        const char* What;
        bool CanContinue;
        std::vector<TStep> Steps;
        std::optional<bool> Answer; // nothing while unanswered
    } cases[] = {
        {"Enter at first", true, {{S::Down, TBoxKey::Enter}}, true},
        {"Tab, Enter", true, {{S::Down, TBoxKey::Next}, {S::Down, TBoxKey::Enter}}, false},
        {"Left wraps round to Cancel",
         true,
         {{S::Down, TBoxKey::Previous}, {S::Down, TBoxKey::Enter}},
         false},
        {"Tab twice comes back",
         true,
         {{S::Down, TBoxKey::Next}, {S::Down, TBoxKey::Next}, {S::Down, TBoxKey::Enter}},
         true},
        {"Escape", true, {{S::Down, TBoxKey::Escape}}, false},
        {"Escape with only OK", false, {{S::Down, TBoxKey::Escape}}, true},
        {"Space answers on its release",
         true,
         {{S::Down, TBoxKey::Next}, {S::Down, TBoxKey::Space}},
         std::nullopt},
        {"Space released on Cancel",
         true,
         {{S::Down, TBoxKey::Next}, {S::Up, TBoxKey::Space}},
         false},
        {"other keys", true, {{S::Down, TBoxKey::Other}, {S::Up, TBoxKey::Enter}}, std::nullopt},
        {"a click on Cancel", true, {{S::Press, {}, 150, 50}, {S::Release, {}, 227, 67}}, false},
        {"a click on OK", true, {{S::Press, {}, 60, 43}, {S::Release, {}, 139, 67}}, true},
        {"pressed on OK, released on Cancel",
         true,
         {{S::Press, {}, 100, 50}, {S::Move, {}, 200, 50}, {S::Release, {}, 200, 50}},
         std::nullopt},
        {"pressed beside the buttons",
         true,
         {{S::Press, {}, 20, 50}, {S::Release, {}, 100, 50}},
         std::nullopt},
        {"a release with no press", true, {{S::Release, {}, 100, 50}}, std::nullopt},
        {"closed", true, {{S::Close}}, false},
    };
    // Each case starts from a fresh box. Bounds leave out their right and bottom edges, so (227,
    // 67) is the last pixel of Cancel and (139, 67) the last of OK, and a release there still
    // counts as inside.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TMessageBox box(face, "Failed", c.CanContinue, 1024, 720);
        for (const TStep& step : c.Steps) {
            switch (step.Kind) {
            case S::Down:
                box.KeyDown(step.Key);
                break;
            case S::Up:
                box.KeyUp(step.Key);
                break;
            case S::Press:
                box.LeftDown(step.X, step.Y);
                break;
            case S::Move:
                box.PointerMove(step.X, step.Y);
                break;
            case S::Release:
                box.LeftUp(step.X, step.Y);
                break;
            case S::Close:
                box.Close();
                break;
            }
        }
        // The result is read only once the box has answered: true means OK, false Cancel. An
        // unanswered box compares as nullopt, so a case that expects no answer fails on either
        // result.
        EXPECT_EQ(box.Answered() ? std::optional(box.Result()) : std::nullopt, c.Answer);
    }
}

TEST(MessageBoxInput, ThePressedButtonFollowsThePointerAndTakesTheFocus)
{
    const TCellFace face;
    TMessageBox box(face, "Failed", true, 1024, 720);
    // The point is on Cancel, button 1. The returned bool says whether the box needs drawing
    // again.
    EXPECT_TRUE(box.LeftDown(150, 50));
    EXPECT_EQ(box.Pressed(), 1u);
    EXPECT_EQ(box.Focus(), 1u);
    // This point lies on OK, but a press that began on Cancel does not pass to OK: Pressed is
    // empty, not 0.
    EXPECT_TRUE(box.PointerMove(100, 50)) << "off the button: drawn raised again";
    EXPECT_EQ(box.Pressed(), std::nullopt);
    EXPECT_FALSE(box.PointerMove(20, 20)) << "still off: nothing to draw";
    EXPECT_TRUE(box.PointerMove(200, 60));
    EXPECT_EQ(box.Pressed(), 1u);
}

// The picture, with every colour of the box distinct: the face, each ring of the bevels at the
// corners that show it, and text darker than the face where the text and the captions are.
TEST(MessageBoxPicture, DrawsTheFaceTheBevelsAndTheTextInTheSystemColours)
{
    const TFreeTypeFace face("DejaVu Sans", 13);
    EXPECT_GE(face.Ascent() + face.Descent(), 13);
    EXPECT_GT(face.Width("Failed"), face.Width("Fail"));
    TSystemColors colors = DefaultSystemColors();
    constexpr TColor Face = 0xE8E0D8, Shadow = 0x563412, Text = 0x102030, Highlight = 0xFAFBFC,
                     DkShadow = 0x203040, Light = 0xC0D0E0;
    colors[15] = Face;
    colors[16] = Shadow;
    colors[18] = Text;
    colors[20] = Highlight;
    colors[21] = DkShadow;
    colors[22] = Light;

    TMessageBox box(face, "A deliberate failure\nof the release handler", true, 1024, 720);
    ASSERT_EQ(box.Lines().size(), 2u);
    const TRect ok = box.Buttons()[0].Bounds, cancel = box.Buttons()[1].Bounds;
    // Dark means less red and less blue than Face. Both tests are strict, so Face itself is not
    // dark; Highlight fails both and Light fails on red, 0xE0. The shaded edges of letters can
    // count too, as blends of Text and Face.
    const auto dark = [](TColor c) { return (c & 0xFF) < 0xD8 && (c >> 16 & 0xFF) < 0xE8; };
    const auto darkPixels = [&](const TRaster& raster, const TRect& r) {
        int count = 0;
        for (int y = r.Top; y < r.Bottom; ++y)
            for (int x = r.Left; x < r.Right; ++x)
                count += dark(raster.Pixel(x, y));
        return count;
    };
    {
        TRaster raster(box.Width(), box.Height(), colors);
        box.Paint(raster);
        // The focused button's dark ring pushes its bevel one pixel inwards. From the top left OK
        // reads DkShadow, Highlight, Light, Face, and from the bottom right DkShadow, DkShadow,
        // Shadow. Cancel has the same bevel without the first ring, so its Face begins at 2
        // instead of 3.
        const struct {
            int X, Y;
            TColor Expected;
        } pixels[] = {
            {0, 0, Face},
            {box.Width() - 1, box.Height() - 1, Face},
            {ok.Left - 1, ok.Top, Face},
            {ok.Left, ok.Top, DkShadow}, // focused: a dark ring first
            {ok.Right - 1, ok.Bottom - 1, DkShadow},
            {ok.Left + 1, ok.Top + 1, Highlight},
            {ok.Right - 2, ok.Bottom - 2, DkShadow},
            {ok.Left + 2, ok.Top + 2, Light},
            {ok.Right - 3, ok.Bottom - 3, Shadow},
            {ok.Left + 3, ok.Top + 3, Face},
            {cancel.Left, cancel.Top, Highlight},
            {cancel.Right - 1, cancel.Bottom - 1, DkShadow},
            {cancel.Left + 1, cancel.Top + 1, Light},
            {cancel.Right - 2, cancel.Bottom - 2, Shadow},
            {cancel.Left + 2, cancel.Top + 2, Face},
        };
        for (const auto& p : pixels)
            EXPECT_EQ(raster.Pixel(p.X, p.Y), p.Expected) << "at " << p.X << ", " << p.Y;
        const int lineHeight = face.Ascent() + face.Descent();
        EXPECT_GT(darkPixels(raster, {12, 12, box.Width() - 12, 12 + lineHeight}), 20);
        EXPECT_GT(darkPixels(raster, {12, 12 + lineHeight, box.Width() - 12, 12 + 2 * lineHeight}),
                  20);
        EXPECT_EQ(darkPixels(raster, {0, 0, box.Width(), 10}), 0) << "above the text";
        // Three pixels off each side leave out the dark ring and the bevel, which would count as
        // dark and pass the check with no caption drawn.
        EXPECT_GT(darkPixels(raster, {ok.Left + 3, ok.Top + 3, ok.Right - 3, ok.Bottom - 3}), 5);
        EXPECT_GT(darkPixels(raster, {cancel.Left + 3, cancel.Top + 3, cancel.Right - 3,
                                      cancel.Bottom - 3}),
                  5);
    }
    // Cancel held down: it has the focus, and a sunken bevel in the shadow colour.
    box.LeftDown(cancel.Left + 10, cancel.Top + 10);
    TRaster raster(box.Width(), box.Height(), colors);
    box.Paint(raster);
    // The press moved the focus to Cancel, so OK has lost its dark ring and its bevel starts at
    // the corner.
    EXPECT_EQ(raster.Pixel(ok.Left, ok.Top), Highlight);
    EXPECT_EQ(raster.Pixel(cancel.Left, cancel.Top), DkShadow);
    EXPECT_EQ(raster.Pixel(cancel.Left + 1, cancel.Top + 1), Shadow);
    // The same colour as at the top left: inside the focus ring a pressed button has one Shadow
    // ring all round, and Face begins at 2.
    EXPECT_EQ(raster.Pixel(cancel.Right - 2, cancel.Bottom - 2), Shadow);
    EXPECT_EQ(raster.Pixel(cancel.Left + 2, cancel.Top + 2), Face);
}

// At a scale the box is the 96-DPI box's layout scaled by the rule, room and all, with its text
// measured in a face of the device size.
TEST(MessageBoxAtScale, LaysOutAsTheUnscaledBoxScaled)
{
    const std::string longLine(200, 'x');
    for (const int scale : {2, 3}) {
        for (const auto& [message, canContinue] : {std::pair{std::string("Failed"), true},
                                                   {longLine, true},
                                                   {NumberedLines(100), false}}) {
            SCOPED_TRACE("scale " + std::to_string(scale) + ", " + message.substr(0, 10));
            const TCellFace logicalFace, deviceFace(scale);
            const TMessageBox logical(logicalFace, message, canContinue, 1024, 720);
            // Face, room and scale grow by the same factor. With the room left at 1024x720, the
            // 100 lines would be cut sooner at scale 2 than in the logical box.
            const TMessageBox device(deviceFace, message, canContinue, 1024 * scale, 720 * scale,
                                     TScale(scale));
            EXPECT_EQ(device.Width(), logical.Width() * scale);
            EXPECT_EQ(device.Height(), logical.Height() * scale);
            EXPECT_EQ(device.Lines(), logical.Lines());
            ASSERT_EQ(device.Buttons().size(), logical.Buttons().size());
            for (std::size_t i = 0; i < device.Buttons().size(); ++i)
                EXPECT_EQ(device.Buttons()[i].Bounds,
                          TScale(scale).ToDevice(logical.Buttons()[i].Bounds));
        }
    }
    // At 1.5 the measures round half up: 80x25 buttons 8 apart become 120x38, 12 apart.
    const TCellFace face;
    const TMessageBox box(face, "Failed", true, 1536, 1080, TScale(1.5));
    const TRect ok = box.Buttons()[0].Bounds, cancel = box.Buttons()[1].Bounds;
    EXPECT_EQ(ok.Right - ok.Left, 120);
    // 25 x 1.5 = 37.5 becomes 38 when the height itself is rounded. Rounding the logical edges 43
    // and 68 apart would give 65 and 102, only 37 between them.
    EXPECT_EQ(ok.Bottom - ok.Top, 38);
    EXPECT_EQ(cancel.Left - ok.Right, 12);
    EXPECT_EQ(box.Width() - cancel.Right, 18);
}

// Each ring of a bevel is a logical pixel wide: the device pixels between the images of its
// inner and outer edge.
TEST(MessageBoxAtScale, EachBevelRingIsALogicalPixelWide)
{
    TSystemColors colors = DefaultSystemColors();
    constexpr TColor Face = 0xE8E0D8, Highlight = 0xFAFBFC, DkShadow = 0x203040, Light = 0xC0D0E0;
    colors[15] = Face;
    colors[20] = Highlight;
    colors[21] = DkShadow;
    colors[22] = Light;
    // At 1.5 the ring edges 1, 2 and 3 land on 1.5, 3 and 4.5, rounded to 2, 3 and 5, so the rings
    // are 2, 1 and 2 rows thick.
    const struct {
        double Scale;
        std::vector<TColor> FromTheTop; // the focused OK button's rows at its middle column
    } cases[] = {
        {1, {DkShadow, Highlight, Light, Face}},
        {1.5, {DkShadow, DkShadow, Highlight, Light, Light, Face}},
        {2, {DkShadow, DkShadow, Highlight, Highlight, Light, Light, Face}},
        {3,
         {DkShadow, DkShadow, DkShadow, Highlight, Highlight, Highlight, Light, Light, Light,
          Face}},
    };
    // A face that draws nothing keeps the caption out of the column being read.
    const TCellFace face;
    for (const auto& c : cases) {
        const TMessageBox box(face, "Failed", true, 4000, 3000, TScale(c.Scale));
        TRaster raster(box.Width(), box.Height(), colors);
        box.Paint(raster);
        const TRect ok = box.Buttons()[0].Bounds;
        // The middle column is clear of the corners, where the rings of the sides would show as
        // well.
        const int middle = (ok.Left + ok.Right) / 2;
        EXPECT_EQ(raster.Pixel(middle, ok.Top - 1), Face) << c.Scale;
        for (std::size_t i = 0; i < c.FromTheTop.size(); ++i)
            EXPECT_EQ(raster.Pixel(middle, ok.Top + static_cast<int>(i)), c.FromTheTop[i])
                << "row " << i << " at " << c.Scale;
    }
}

// The text is drawn by a face of the device size, not enlarged: its ink is twice as tall at 2,
// and its edges are shaded pixel by pixel, where an enlarged picture would be 2x2 blocks.
TEST(MessageBoxAtScale, DrawsItsTextAtTheDeviceSize)
{
    const TFreeTypeFace small(MessageBoxFontFamily, MessageBoxFontPixels);
    const TFreeTypeFace large(MessageBoxFontFamily, TScale(2).ToDevice(MessageBoxFontPixels));
    // Returns the number of rows from the first with ink to the last, both included, or 0 for
    // none, and counts in blocksMixed the 2x2 blocks that are not all one colour.
    const auto inkRows = [](const TRaster& raster, int bottom, int& blocksMixed) {
        int first = -1, last = -1;
        blocksMixed = 0;
        const TColor face = raster.Pixel(0, 0);
        // Both loops stop one short because the block test also reads the next row and column.
        for (int y = 0; y + 1 < bottom; ++y)
            for (int x = 0; x + 1 < raster.Width(); ++x) {
                if (raster.Pixel(x, y) != face) {
                    first = first < 0 ? y : first;
                    last = y;
                }
                // Doubling a picture turns each pixel into a block whose corner has even
                // coordinates, so only those blocks are tested, and a doubled picture would count
                // 0.
                if (x % 2 == 0 && y % 2 == 0 &&
                    (raster.Pixel(x, y) != raster.Pixel(x + 1, y) ||
                     raster.Pixel(x, y) != raster.Pixel(x, y + 1) ||
                     raster.Pixel(x, y) != raster.Pixel(x + 1, y + 1)))
                    ++blocksMixed;
            }
        return first < 0 ? 0 : last - first + 1;
    };
    const TMessageBox one(small, "Failed", false, 1024, 720);
    const TMessageBox two(large, "Failed", false, 2048, 1440, TScale(2));
    TRaster oneRaster(one.Width(), one.Height()), twoRaster(two.Width(), two.Height());
    one.Paint(oneRaster);
    two.Paint(twoRaster);
    int oneMixed = 0, twoMixed = 0;
    // The top of the OK button is the limit, so its bevel and caption do not count as ink.
    const int oneInk = inkRows(oneRaster, one.Buttons()[0].Bounds.Top, oneMixed);
    const int twoInk = inkRows(twoRaster, two.Buttons()[0].Bounds.Top, twoMixed);
    // Without this, two pictures with no text would pass the next check, as 0 is near 2 x 0.
    ASSERT_GT(oneInk, 5);
    EXPECT_NEAR(twoInk, 2 * oneInk, 3);
    EXPECT_GT(twoMixed, 20) << "the text at 2 looks enlarged";
}

} // namespace
