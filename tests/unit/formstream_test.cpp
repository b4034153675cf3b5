// The binary form format: the main form's stored bytes, round trips and damaged streams.
#include "platform/formstream.h"
#include "platform/resources.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// The main form's description as it must be stored, byte for byte.
const std::string Form1Stream = "TPF0"
                                "\x06TForm1"
                                "\x05"
                                "Form1"
                                "\x04Left\x03\x5E\x02"
                                "\x06Height\x03\x2C\x01"
                                "\x03Top\x03\xC9\x00"
                                "\x05Width\x03\x90\x01"
                                "\x07"
                                "Caption\x06\x05"
                                "Form1"
                                "\x08OnCreate\x07\x0A"
                                "FormCreate"
                                "\x09OnMouseUp\x07\x0B"
                                "FormMouseUp"
                                "\x07OnPaint\x07\x09"
                                "FormPaint"
                                "\x0ELibraryVersion\x06\x06"
                                "0.9.28"
                                "\x00\x00"s;

// Left shows the number layout: tag 3, then 5E 02 with the low byte first, which is 0x025E = 606.
// Top is 201, past the 127 that one signed byte holds, so it takes the two-byte tag as well.
TEST(FormStream, TheMainFormsRegisteredDescriptionHasTheseExactBytes)
{
    const TLResource* resource = Resources().Find("TForm1");
    ASSERT_NE(resource, nullptr);
    // The lengths count in this comparison, so the zero bytes inside the values and the two that
    // close the stream must be there too.
    EXPECT_EQ(resource->Value, Form1Stream);
}

TEST(FormStream, RoundTripsEveryValueTypeWithTheSmallestIntegerTag)
{
    // The integers sit at the edges of each tag: -128 and 127 still fit one byte, -129 and 32767
    // need two, and -32769 is the first negative number to need four. The strings of 255 and 256
    // bytes lie on either side of what a one-byte length can hold.
    const TFormDescription description{
        "TThing",
        "",
        {
            {"A", 0},
            {"B", -128},
            {"C", 127},
            {"D", -129},
            {"E", 32767},
            {"F", -32769},
            {"G", INT32_MIN},
            {"H", true},
            {"I", false},
            {"J", std::string()},
            {"K", std::string(255, 'k')},
            {"L", std::string(256, 'l')},
            {"M", TIdent{"Handler"}},
        },
    };
    // The round trip alone would also pass if every integer were written with four bytes, so the
    // searches below look at the stored bytes themselves.
    const std::string stream = WriteFormStream(description);
    EXPECT_EQ(ReadFormStream(stream), description);
    // Tags: A..C int8, D and E int16, F and G int32, K short string, L long string.
    EXPECT_NE(stream.find("\x01"
                          "A\x02\x00"s),
              std::string::npos);
    // -129 is 0xFF7F in 16 bits, stored as 7F FF. The name stands in a literal of its own because
    // \x01 would otherwise take the hex digit D into its escape.
    EXPECT_NE(stream.find("\x01"
                          "D\x03\x7F\xFF"s),
              std::string::npos);
    EXPECT_NE(stream.find("\x01"
                          "F\x04\xFF\x7F\xFF\xFF"s),
              std::string::npos);
    // The length 256 is stored in four bytes as 00 01 00 00. The s suffix keeps the zero bytes in
    // the pattern; a plain C string would end at the first of them.
    EXPECT_NE(stream.find("\x01"
                          "L\x0C\x00\x01\x00\x00"s),
              std::string::npos);
}

// Names and identifiers are stored behind a single length byte, so 255 characters is the most that
// one can carry.
TEST(FormStream, RefusesToWriteNamesLongerThanAShortString)
{
    EXPECT_THROW(WriteFormStream({std::string(256, 'T'), "", {}}), EWriteError);
    EXPECT_THROW(WriteFormStream({"T", "", {{"OnPaint", TIdent{std::string(256, 'x')}}}}),
                 EWriteError);
    // An empty property name would be stored as a zero length byte, the same byte that ends the
    // property list, so a reader would take it for the end.
    EXPECT_THROW(WriteFormStream({"T", "", {{"", 1}}}), EWriteError);
}

// The loop stops one short of the full size, which is the valid stream. The longest cut lacks just
// the second closing zero, so the reader must ask for that byte as well.
TEST(FormStream, EveryTruncationOfAValidStreamIsRefused)
{
    for (std::size_t length = 0; length < Form1Stream.size(); ++length)
        EXPECT_THROW(ReadFormStream(Form1Stream.substr(0, length)), EReadError) << length;
}

// Stream is a std::string because the cases hold zero bytes, which a C string could not carry.
struct TDamagedCase {
    const char* What;
    std::string Stream;
    const char* Message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const TDamagedCase& c, std::ostream* os)
{
    *os << c.What;
}

class DamagedFormStream : public ::testing::TestWithParam<TDamagedCase> {};

TEST_P(DamagedFormStream, IsRefusedWithAMessageNamingTheFault)
{
    const TDamagedCase& c = GetParam();
    // An exception of another type is not caught here and fails the test through GoogleTest.
    try {
        ReadFormStream(c.Stream);
        ADD_FAILURE() << c.What << ": accepted";
    } catch (const EReadError& e) {
        // The whole text is compared, so the offset and the property name are part of what is
        // checked.
        EXPECT_STREQ(e.what(), c.Message) << c.What;
    }
}

// Offsets count from the first signature byte. In the short string case the signature takes 0 to
// 3, the class name 4 and 5, the empty name 6, the property name 7 and 8, the tag 9 and the length
// 10, so the text is missed at 11. The long string has a four-byte length and fails at 14: FF FF
// FF 7F is the largest positive length, FF FF FF FF is -1.
INSTANTIATE_TEST_SUITE_P(
    Streams, DamagedFormStream,
    ::testing::Values(
        TDamagedCase{"empty", "",
                     "Invalid form description at offset 0: not a form description "
                     "(no \"TPF0\" signature)"},
        TDamagedCase{"other signature", "TPF1\x01T\x00\x00\x00"s,
                     "Invalid form description at offset 4: not a form description "
                     "(no \"TPF0\" signature)"},
        TDamagedCase{"empty class name", "TPF0\x00\x00\x00\x00"s,
                     "Invalid form description at offset 5: empty class name"},
        TDamagedCase{"unknown value tag", "TPF0\x01T\x00\x01P\x05\x00\x00"s,
                     "Invalid form description at offset 9: unsupported value type 0x05 for "
                     "property P"},
        TDamagedCase{"short string past the end",
                     "TPF0\x01T\x00\x01P\x06\x09"
                     "abc"s,
                     "Invalid form description at offset 11: truncated while reading the value "
                     "of P"},
        TDamagedCase{"long string longer than the stream",
                     "TPF0\x01T\x00\x01P\x0C\xFF\xFF\xFF\x7F"
                     "abc\x00\x00"s,
                     "Invalid form description at offset 14: truncated while reading the value "
                     "of P"},
        TDamagedCase{"negative long string length",
                     "TPF0\x01T\x00\x01P\x0C\xFF\xFF\xFF\xFF\x00\x00"s,
                     "Invalid form description at offset 14: negative string length in the "
                     "value of P"},
        TDamagedCase{"a child object", "TPF0\x01T\x00\x00\x06TChild\x00\x00\x00\x00"s,
                     "Invalid form description at offset 9: child objects are not supported"},
        TDamagedCase{"data after the end", "TPF0\x01T\x00\x00\x00\x00"s,
                     "Invalid form description at offset 9: unexpected data after the end of "
                     "the description"}));

TEST(Resources, JoinsTheValuePartsKeepsTheTypeUpperCaseAndFindsByNameIgnoringCase)
{
    TLResourceList list;
    // An empty part adds nothing, and the zero byte inside the third part must not end it.
    list.Add("MainIcon", "ico", {"ab", "", "c\0d"s, "e"});
    const TLResource* entry = list.Find("MAINICON");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Name, "MainIcon");
    EXPECT_EQ(entry->ValueType, "ICO");
    EXPECT_EQ(entry->Value, "abc\0de"s);
    EXPECT_EQ(list.Find("mainicon"), entry);
    // A name that is just the beginning of an entry's name does not match.
    EXPECT_EQ(list.Find("MAINICO"), nullptr);

    // The same name in other case replaces the value and type of the entry instead of adding a
    // second one, so the count stays 1.
    list.Add("mainICON", "Icon", {"x"});
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Find("MainIcon")->Value, "x");
    EXPECT_EQ(list.Find("MainIcon")->ValueType, "ICON");
}

// The program's own constant data is entered as it lies when its pieces are adjacent, and joined
// into a copy of the list's when they are not; either way the value is the pieces in order.
constexpr char StaticBytes[] = "abcdef";
// The empty middle piece begins where the first ends, so the three still form one run, "ab" and
// "cdef".
const TStaticPieces<3> AdjacentPieces{{std::string_view(StaticBytes, 2),
                                       std::string_view(StaticBytes + 2, 0),
                                       std::string_view(StaticBytes + 2, 4)}};
// The second piece lies before the first in memory, so the joined value "efab" shows that the
// given order counts, not the addresses.
const TStaticPieces<2> ApartPieces{
    {std::string_view(StaticBytes + 4, 2), std::string_view(StaticBytes, 2)}};

TEST(Resources, EntersTheProgramsOwnAdjacentPiecesWithoutACopy)
{
    TLResourceList list;
    list.Add("Adjacent", "ico", AdjacentPieces);
    list.Add("Apart", "ico", ApartPieces);
    const TLResource* adjacent = list.Find("ADJACENT");
    const TLResource* apart = list.Find("apart");
    ASSERT_NE(adjacent, nullptr);
    ASSERT_NE(apart, nullptr);
    EXPECT_EQ(adjacent->ValueType, "ICO");
    EXPECT_EQ(adjacent->Value, "abcdef");
    // Equal addresses, not just equal text, prove that the entry refers to the constant itself.
    EXPECT_EQ(adjacent->Value.data(), StaticBytes);
    EXPECT_EQ(apart->Value, "efab");
}

// The program keeps what Find returns, and the widget set a view of the icon's bytes, so neither
// an entry nor a value may move or go when later ones are added, the same name included. The
// values are short enough to sit inside a string object, where a move would take them along.
TEST(Resources, AnEntryAndEveryValueStayWhereTheyAreForTheLifeOfTheList)
{
    TLResourceList list;
    list.Add("TForm1", "FORMDATA", {"first"});
    const TLResource* entry = list.Find("TForm1");
    // This view is kept across the replacement below, to look at the old bytes afterwards.
    const std::string_view first = entry->Value;
    // Enough additions to make a container that moves its elements as it grows do so many times.
    for (int i = 0; i < 1000; ++i)
        list.Add("Entry" + std::to_string(i), "DATA", {"x"});
    EXPECT_EQ(list.Find("tform1"), entry);
    EXPECT_EQ(entry->Value.data(), first.data());

    // Replacing keeps the entry's address, so a pointer from an earlier Find shows the new value,
    // while the bytes of the old value stay readable.
    list.Add("TFORM1", "FormData", {"second"});
    // More additions after the replacement give memory that was let go a chance to be reused
    // before the old view is read.
    for (int i = 0; i < 1000; ++i)
        list.Add("Entry" + std::to_string(i), "DATA", {"y"});
    EXPECT_EQ(list.Find("TForm1"), entry);
    EXPECT_EQ(entry->Value, "second");
    EXPECT_EQ(first, "first");
}

} // namespace
