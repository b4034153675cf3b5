// The DEFLATE inflater: round trips of a reference compressor's streams fed in pieces of every
// size, and hand-made damaged streams, each refused with its own error. Each piece lies in an
// allocation of its own, so that the sanitizer sees any read past it.
#include "platform/x11/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// What one run handed over: the bytes joined, the size of the largest single call to the sink, and
// the count that Inflate itself reports.
struct TResult {
    TBytes Output;
    std::size_t LargestRun{0};
    std::size_t Returned{0};
};

// Feeds `input` in pieces of `pieceSize` bytes (0: whole).
TResult InflateInPieces(const TBytes& input, std::size_t pieceSize,
                        TDeflateWrapper wrapper = TDeflateWrapper::None,
                        std::size_t maxOutput = std::numeric_limits<std::size_t>::max())
{
    std::size_t at = 0;
    std::unique_ptr<TBytes> piece;
    // Once the input is used up n is 0 and the span is empty, which tells the inflater that
    // nothing follows. Ten bytes in pieces of 7 arrive as 7, 3 and 0.
    const TInflateSource source = [&]() -> std::span<const std::uint8_t> {
        const std::size_t n = std::min(input.size() - at, pieceSize ? pieceSize : input.size());
        // Assigning frees the piece before, so an inflater that still reads from an earlier span
        // touches freed memory, which the sanitizer reports.
        piece = std::make_unique<TBytes>(input.begin() + static_cast<std::ptrdiff_t>(at),
                                         input.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return *piece;
    };
    TResult result;
    // The run is copied at once, so the inflater may reuse its buffer after the call. An empty run
    // counts as a failure.
    const TInflateSink sink = [&](std::span<const std::uint8_t> run) {
        EXPECT_FALSE(run.empty());
        result.Output.insert(result.Output.end(), run.begin(), run.end());
        result.LargestRun = std::max(result.LargestRun, run.size());
    };
    result.Returned = Inflate(source, sink, wrapper, maxOutput);
    return result;
}

// A negative windowBits makes zlib write a bare DEFLATE stream; 15 adds the two-byte header and
// the checksum trailer around it.
TBytes Compress(const TBytes& data, int level, int strategy, int windowBits = -15)
{
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, windowBits, 9, strategy), Z_OK);
    // deflateBound gives the worst case for these settings, so a single deflate call with Z_FINISH
    // can complete the stream.
    TBytes out(deflateBound(&stream, data.size()) + 64);
    // zlib declares next_in without const by default, though deflate does not write to its input.
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The standard fixes the sequence of mt19937 for a given seed, so the data is the same on every
// run and a failure can be repeated.
TBytes RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    TBytes bytes(size);
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Rows of a filtered RGBA image: gradients with a little noise, every row of 1025 bytes.
TBytes ImageLike(std::size_t size)
{
    std::mt19937 random(7);
    TBytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Column 0 holds a value from 0 to 4, as a PNG row's filter byte does; the 1024 bytes
        // after it are 256 pixels of four channels, each channel with a slope of its own.
        const std::size_t x = i % 1025, y = i / 1025;
        bytes[i] = x == 0 ? static_cast<std::uint8_t>(y % 5)
                          : static_cast<std::uint8_t>((x / 4 + y) * (x % 4 + 1) +
                                                      (random() % 16 == 0 ? random() % 4 : 0));
    }
    return bytes;
}

// Long runs of one byte, short periods and a block repeated from far back.
TBytes Runs()
{
    // 70000 equal bytes are more than two windows of 32768, so matches go on while the window
    // wraps around.
    TBytes bytes(70000, 'a');
    for (int period = 2; period <= 9; ++period)
        for (int i = 0; i < 3000; ++i)
            bytes.push_back(static_cast<std::uint8_t>('0' + i % period));
    // The block repeats at a distance of 30000, close to the limit of 32768, so the copies reach
    // far back into the window.
    const TBytes far = RandomBytes(30000, 3);
    for (int i = 0; i < 3; ++i)
        bytes.insert(bytes.end(), far.begin(), far.end());
    return bytes;
}

TEST(Inflate, ReproducesWhatTheReferenceCompressorMade)
{
    struct TInput {
        const char* Name;
        TBytes Data;
    };
    const TInput inputs[] = {
        {"empty", {}},
        {"one byte", {'x'}},
        {"random", RandomBytes(100000, 1)},
        {"image-like", ImageLike(300000)},
        {"runs", Runs()},
    };
    struct TSettings {
        int Level;
        int Strategy;
    };
    // Level 0 gives stored blocks, Z_HUFFMAN_ONLY literals without matches, Z_RLE matches at
    // distance 1 only, and Z_FIXED blocks without code tables of their own.
    const TSettings settings[] = {
        {0, Z_DEFAULT_STRATEGY},
        {1, Z_DEFAULT_STRATEGY},
        {6, Z_DEFAULT_STRATEGY},
        {9, Z_DEFAULT_STRATEGY},
        {6, Z_HUFFMAN_ONLY},
        {6, Z_RLE},
        {6, Z_FIXED},
    };
    for (const TInput& input : inputs)
        for (const TSettings& setting : settings) {
            const TBytes stream = Compress(input.Data, setting.Level, setting.Strategy);
            // Pieces of one byte split each field that crosses a byte boundary, 7 makes the splits
            // fall at changing places, and 0 hands over the input whole.
            for (const std::size_t pieceSize : {1, 7, 0}) {
                SCOPED_TRACE(std::string(input.Name) + ", level " + std::to_string(setting.Level) +
                             ", strategy " + std::to_string(setting.Strategy) + ", pieces of " +
                             std::to_string(pieceSize));
                const TResult result = InflateInPieces(stream, pieceSize);
                // Compared inside ASSERT_TRUE so that a failure does not print hundreds of
                // thousands of bytes.
                ASSERT_TRUE(result.Output == input.Data);
                EXPECT_EQ(result.Returned, input.Data.size());
                // Handed on as it is made, never held whole: at most two windows and a match.
                EXPECT_LE(result.LargestRun, std::size_t{65536 + 258});
            }
        }
}

TEST(Inflate, ReadsTheTwoByteHeaderAndChecksTheTrailer)
{
    // The empty input matters here: its checksum covers no bytes, yet the trailer must still be
    // read and match.
    for (const TBytes& data : {TBytes{}, TBytes{'x'}, RandomBytes(100000, 2), ImageLike(300000)}) {
        const TBytes stream = Compress(data, 9, Z_DEFAULT_STRATEGY, 15);
        for (const std::size_t pieceSize : {1, 0}) {
            SCOPED_TRACE(std::to_string(data.size()) + " bytes, pieces of " +
                         std::to_string(pieceSize));
            EXPECT_TRUE(InflateInPieces(stream, pieceSize, TDeflateWrapper::Zlib).Output == data);
        }
    }
}

// The limit is inclusive: an output of exactly maxOutput bytes passes, and one byte less of
// allowance is refused.
TEST(Inflate, StopsBeforeHandingOnMoreThanAllowed)
{
    const TBytes data = ImageLike(100000);
    const TBytes stream = Compress(data, 6, Z_DEFAULT_STRATEGY);
    EXPECT_EQ(InflateInPieces(stream, 0, TDeflateWrapper::None, data.size()).Output.size(),
              data.size());
    try {
        InflateInPieces(stream, 0, TDeflateWrapper::None, data.size() - 1);
        ADD_FAILURE() << "no error";
    } catch (const EInvalidDeflate& error) {
        EXPECT_EQ(error.Error(), TInflateError::OutputTooLong);
    }
}

// Writes a stream bit by bit as RFC 1951 packs it.
class TBitWriter {
public:
    // A field, least significant bit first.
    TBitWriter& Bits(std::uint32_t value, unsigned count)
    {
        // Bits(2, 2) writes 0 and then 1.
        for (unsigned i = 0; i < count; ++i)
            Bit(value >> i & 1);
        return *this;
    }

    // A Huffman code, most significant bit first.
    TBitWriter& Code(std::uint32_t code, unsigned length)
    {
        // Counts down without letting the unsigned index go below zero. Code(2, 5) writes 0, 0, 0,
        // 1, 0.
        for (unsigned i = length; i-- > 0;)
            Bit(code >> i & 1);
        return *this;
    }

    // Bytes start out as zero, so the bits skipped here are already zero padding. On a byte
    // boundary this changes nothing.
    TBitWriter& Align()
    {
        m_used = 0;
        return *this;
    }

    // Aligning first leaves m_used at 0, so the next bit opens a new byte instead of being merged
    // into the last one copied.
    TBitWriter& Bytes(const TBytes& bytes)
    {
        Align();
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }

    // A symbol of the fixed literal/length code.
    TBitWriter& Fixed(unsigned symbol)
    {
        // The four ranges have codes of 8, 9, 7 and 8 bits. 'a' is 97 and gets 0x30 + 97 = 0x91;
        // symbol 285 gets 0xc5. Symbols 286 and 287 have codes too, though they stand for no
        // length, which the damaged streams below make use of.
        if (symbol < 144)
            return Code(0x30 + symbol, 8);
        if (symbol < 256)
            return Code(0x190 + symbol - 144, 9);
        if (symbol < 280)
            return Code(symbol - 256, 7);
        return Code(0xc0 + symbol - 280, 8);
    }

    // A reference into the writer, so it is valid only while the writer lives; the test cases copy
    // it.
    const TBytes& Result() const { return m_bytes; }

private:
    // Bits fill a byte from the lowest up. A final block of type 1 starts with 1, 1, 0, so its
    // first byte begins as 0x03.
    void Bit(std::uint32_t bit)
    {
        if (m_used == 0)
            m_bytes.push_back(0);
        m_bytes.back() = static_cast<std::uint8_t>(m_bytes.back() | bit << m_used);
        m_used = (m_used + 1) % 8;
    }

    TBytes m_bytes;
    // Bits taken in the last byte; 0 means that the next bit needs a new one.
    unsigned m_used{0};
};

// The canonical codes of a set of code lengths, by symbol.
std::vector<std::uint32_t> CanonicalCodes(const std::vector<unsigned>& lengths)
{
    // Indexed by code length, which must be below 16.
    std::vector<unsigned> count(16);
    for (const unsigned length : lengths)
        ++count[length];
    // Symbols of length 0 have no code; counting them would shift the first code of each length.
    count[0] = 0;
    std::vector<std::uint32_t> next(16), codes(lengths.size());
    // The first code of a length follows the last one of the length before, with a zero bit
    // appended. Thirteen codes of four bits are 0 to 12, so those of five bits start at 13 * 2 =
    // 26.
    for (unsigned length = 1, code = 0; length < 16; ++length)
        next[length] = code = (code + count[length - 1]) << 1;
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol] != 0)
            codes[symbol] = next[lengths[symbol]]++;
    return codes;
}

// A code-length code where 0 to 12 have four bits and 13 to 18 five, as a step of the code-length
// sequence: a symbol and, for 16 to 18, its extra bits.
struct TLengthStep {
    // 0 to 15 is a code length itself, 16 repeats the length before, and 17 and 18 stand for runs
    // of zeros.
    unsigned Symbol;
    unsigned Extra{0};
};

// The set is complete: 13 codes of 1/16 and 6 of 1/32 add up to 1. The inflater therefore accepts
// it, and an error must come from what is written after it.
const std::vector<unsigned> kCodeLengthLengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                                  4, 4, 4, 5, 5, 5, 5, 5, 5};

// The header of a dynamic block (final) with these counts of codes and these steps.
TBitWriter DynamicHeader(unsigned literalLengthCodes, unsigned distanceCodes,
                         const std::vector<TLengthStep>& steps)
{
    // The writer is returned unfinished, so that DynamicBlock can go on with the symbols at the
    // very next bit.
    TBitWriter writer;
    writer.Bits(1, 1).Bits(2, 2);
    // The counts are stored less their minimum of 257, 1 and 4. Five bits reach up to 288 and 32
    // codes, so 287 and 31 can be written although the inflater refuses them.
    writer.Bits(literalLengthCodes - 257, 5).Bits(distanceCodes - 1, 5).Bits(19 - 4, 4);
    // The format sends these lengths in this fixed order. All 19 are sent here, so none is left at
    // an implied zero.
    for (const unsigned symbol : {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15})
        writer.Bits(kCodeLengthLengths[symbol], 3);
    const std::vector<std::uint32_t> codes = CanonicalCodes(kCodeLengthLengths);
    for (const TLengthStep& step : steps) {
        writer.Code(codes[step.Symbol], kCodeLengthLengths[step.Symbol]);
        // The extra bits are the repeat count less its minimum: 3 for symbols 16 and 17, 11 for
        // 18.
        if (step.Symbol >= 16)
            writer.Bits(step.Extra, step.Symbol == 16 ? 2 : step.Symbol == 17 ? 3 : 7);
    }
    return writer;
}

// One step for each length and no repeats, so the lengths must lie from 0 to 15.
std::vector<TLengthStep> Plain(const std::vector<unsigned>& lengths)
{
    std::vector<TLengthStep> steps;
    for (const unsigned length : lengths)
        steps.push_back({length});
    return steps;
}

// Literal/length lengths: 'a', 'b', end of block and length 3 (symbol 257) with two bits each.
std::vector<unsigned> FourLiteralLengths()
{
    // 258 entries make 257 the last symbol. Four codes of two bits fill the code exactly: 'a' is
    // 0, 'b' 1, the end of block 2 and symbol 257 is 3.
    std::vector<unsigned> lengths(258);
    lengths['a'] = lengths['b'] = lengths[256] = lengths[257] = 2;
    return lengths;
}

// A dynamic block with these literal/length and distance lengths, then these symbols of the
// first code, each length 3 (symbol 257) followed by distance symbol 0.
TBytes DynamicBlock(std::vector<unsigned> literalLengths, const std::vector<unsigned>& distances,
                    const std::vector<unsigned>& symbols)
{
    const unsigned literalLengthCodes = static_cast<unsigned>(literalLengths.size());
    // The format sends both sets as one sequence, and the counts in the header tell where the
    // distances begin.
    std::vector<unsigned> all = literalLengths;
    all.insert(all.end(), distances.begin(), distances.end());
    TBitWriter writer =
        DynamicHeader(literalLengthCodes, static_cast<unsigned>(distances.size()), Plain(all));
    const std::vector<std::uint32_t> codes = CanonicalCodes(literalLengths);
    const std::vector<std::uint32_t> distanceCodes = CanonicalCodes(distances);
    for (const unsigned symbol : symbols) {
        writer.Code(codes[symbol], literalLengths[symbol]);
        // Neither length symbol 257 nor distance symbol 0 has extra bits, so nothing follows the
        // two codes; they mean 3 bytes from distance 1. With a distance length of 0 no bit is
        // written for the distance.
        if (symbol == 257)
            writer.Code(distanceCodes[0], distances[0]);
    }
    return writer.Result();
}

TEST(Inflate, TakesTheCodesThatMayBeIncomplete)
{
    struct TCase {
        const char* What;
        TBytes Stream;
        std::string Expected;
    };
    TBytes far(32768);
    // Bytes 256 apart differ by one, so a copy from a neighbouring place in the window would show.
    for (std::size_t i = 0; i < far.size(); ++i)
        far[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    // A stored block of 32768 bytes, then a match of 258 at the farthest distance (code 29 with
    // all of its 13 extra bits set).
    TBitWriter farthest;
    // The length 32768 is 0x8000, stored as 00 80, followed by its complement 0x7fff as ff 7f.
    farthest.Bits(0, 1).Bits(0, 2).Bytes({0x00, 0x80, 0xff, 0x7f}).Bytes(far);
    // Distance code 29 starts at 24577, and 24577 + 8191 = 32768. Symbol 285 is length 258 without
    // extra bits.
    farthest.Bits(1, 1).Bits(1, 2).Fixed(285).Code(29, 5).Bits(8191, 13).Fixed(256);
    std::string farthestOutput(far.begin(), far.end());
    // The match reaches back exactly to the first byte of the output, so it repeats the first 258
    // bytes.
    farthestOutput += farthestOutput.substr(0, 258);
    // In the first case 'a' and 'b' are followed by three bytes from distance 1, each a copy of
    // the 'b' before it, which gives "abbbb". A lone code of one bit leaves half of its code space
    // unused, and this is accepted.
    const TCase cases[] = {
        {"one distance code of one bit",
         DynamicBlock(FourLiteralLengths(), {1}, {'a', 'b', 257, 256}), "abbbb"},
        {"no distance codes, literals only", DynamicBlock(FourLiteralLengths(), {0}, {'b', 256}),
         "b"},
        {"the end of block as the only code of one bit",
         DynamicBlock(
             [] {
                 std::vector<unsigned> lengths(257);
                 lengths[256] = 1;
                 return lengths;
             }(),
             {0}, {256}),
         ""},
        {"a distance of 32768", farthest.Result(), farthestOutput},
    };
    for (const TCase& test : cases)
        for (const std::size_t pieceSize : {1, 0}) {
            SCOPED_TRACE(test.What);
            const TBytes output = InflateInPieces(test.Stream, pieceSize).Output;
            EXPECT_EQ(std::string(output.begin(), output.end()), test.Expected);
        }
}

TEST(Inflate, RefusesEachKindOfDamage)
{
    struct TCase {
        const char* What;
        TBytes Stream;
        TInflateError Expected;
    };
    TBitWriter reservedType;
    reservedType.Bits(1, 1).Bits(3, 2);
    TBitWriter storedMismatch;
    // The complement of 5 is 0xfffa, stored as fa ff; here the length itself is repeated in its
    // place.
    storedMismatch.Bits(1, 1).Bits(0, 2).Bytes({5, 0, 5, 0, 'h', 'e', 'l', 'l', 'o'});
    TBitWriter storedShort;
    // The length and complement agree, but only four of the five bytes follow.
    storedShort.Bits(1, 1).Bits(0, 2).Bytes({5, 0, 0xfa, 0xff, 'h', 'e', 'l', 'l'});
    TBitWriter fixedWithoutEnd;
    fixedWithoutEnd.Bits(1, 1).Bits(1, 2).Fixed('a').Fixed('b');
    TBitWriter length286, length287, distance30, distance31, tooFar, tooFarAtStart;
    // The literal comes first, so that the stream decodes properly up to the bad symbol.
    length286.Bits(1, 1).Bits(1, 2).Fixed('a').Fixed(286).Fixed(256);
    length287.Bits(1, 1).Bits(1, 2).Fixed('a').Fixed(287).Fixed(256);
    distance30.Bits(1, 1).Bits(1, 2).Fixed('a').Fixed(257).Code(30, 5).Fixed(256);
    distance31.Bits(1, 1).Bits(1, 2).Fixed('a').Fixed(257).Code(31, 5).Fixed(256);
    // After two bytes, a distance of 3 (code 2).
    tooFar.Bits(1, 1).Bits(1, 2).Fixed('a').Fixed('b').Fixed(257).Code(2, 5).Fixed(256);
    // Distance code 0 means distance 1, the smallest there is, and even that has no byte to refer
    // to.
    tooFarAtStart.Bits(1, 1).Bits(1, 2).Fixed(257).Code(0, 5).Fixed(256);
    // The first block not final, then nothing.
    TBitWriter noFinalBlock;
    noFinalBlock.Bits(0, 1).Bits(1, 2).Fixed('a').Fixed(256);

    // Four code-length codes of one bit each.
    TBitWriter overSubscribedLengths;
    // The last field is 0, which announces the minimum of four code-length codes, for the symbols
    // 16, 17, 18 and 0.
    overSubscribedLengths.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4);
    // Four codes of one bit would need twice the code space there is.
    overSubscribedLengths.Bits(1, 3).Bits(1, 3).Bits(1, 3).Bits(1, 3);
    // One code-length code of two bits.
    TBitWriter incompleteLengths;
    incompleteLengths.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4);
    // Only symbol 0 gets a code, of two bits, which fills a quarter of the space.
    incompleteLengths.Bits(0, 3).Bits(0, 3).Bits(0, 3).Bits(2, 3);
    std::vector<unsigned> overSubscribed = FourLiteralLengths();
    // A fifth code of two bits, where four already fill the code.
    overSubscribed['c'] = 2;
    std::vector<unsigned> incomplete = FourLiteralLengths();
    incomplete['b'] = 0;
    std::vector<unsigned> withoutEnd = FourLiteralLengths();
    withoutEnd[256] = 0;
    // 'c' takes over the space of the end of block, so the code stays complete and its missing end
    // is all there is to refuse.
    withoutEnd['c'] = 2;
    // Symbol 16 repeats the length before it, and as the first step it has none.
    std::vector<TLengthStep> repeatFirst = {{16, 0}};
    // {18, 127} stands for 11 + 127 = 138 zeros, so the second step reaches 276, past the 257 + 1
    // = 258 lengths announced.
    std::vector<TLengthStep> repeatPast = {{18, 127}, {18, 127}, {18, 1}};

    // The cases with 287 and 31 codes have no steps, so the counts must be refused before any
    // length is read; otherwise the input would end early. The distance lengths {1, 0, 2} fill
    // only 3/4 of the space, and {1, 1, 1} would need 3/2.
    const TCase cases[] = {
        {"no input", {}, TInflateError::InputEndsEarly},
        {"a reserved block type", reservedType.Result(), TInflateError::InvalidBlockType},
        {"a stored length unlike its complement", storedMismatch.Result(),
         TInflateError::StoredLengthMismatch},
        {"a stored block cut short", storedShort.Result(), TInflateError::InputEndsEarly},
        {"a block without its end", fixedWithoutEnd.Result(), TInflateError::InputEndsEarly},
        {"no final block", noFinalBlock.Result(), TInflateError::InputEndsEarly},
        {"length code 286", length286.Result(), TInflateError::InvalidLengthCode},
        {"length code 287", length287.Result(), TInflateError::InvalidLengthCode},
        {"distance code 30", distance30.Result(), TInflateError::InvalidDistanceCode},
        {"distance code 31", distance31.Result(), TInflateError::InvalidDistanceCode},
        {"a distance beyond the output", tooFar.Result(), TInflateError::DistanceTooFar},
        {"a distance before any output", tooFarAtStart.Result(), TInflateError::DistanceTooFar},
        {"287 literal/length codes", DynamicHeader(287, 1, {}).Result(),
         TInflateError::TooManyCodes},
        {"31 distance codes", DynamicHeader(257, 31, {}).Result(), TInflateError::TooManyCodes},
        {"an over-subscribed code-length code", overSubscribedLengths.Result(),
         TInflateError::OverSubscribedCode},
        {"an incomplete code-length code", incompleteLengths.Result(),
         TInflateError::IncompleteCode},
        {"an over-subscribed literal/length code", DynamicBlock(overSubscribed, {1}, {256}),
         TInflateError::OverSubscribedCode},
        {"an incomplete literal/length code", DynamicBlock(incomplete, {1}, {256}),
         TInflateError::IncompleteCode},
        {"an incomplete distance code of two codes",
         DynamicBlock(FourLiteralLengths(), {1, 0, 2}, {256}), TInflateError::IncompleteCode},
        {"an over-subscribed distance code", DynamicBlock(FourLiteralLengths(), {1, 1, 1}, {256}),
         TInflateError::OverSubscribedCode},
        {"no end-of-block code", DynamicBlock(withoutEnd, {1}, {'a'}), TInflateError::NoEndOfBlock},
        {"a distance where there are no distance codes",
         DynamicBlock(FourLiteralLengths(), {0}, {'a', 257, 256}),
         TInflateError::InvalidDistanceCode},
        {"a repeat before any length", DynamicHeader(257, 1, repeatFirst).Result(),
         TInflateError::RepeatWithoutLength},
        {"zeros repeated past the last code", DynamicHeader(257, 1, repeatPast).Result(),
         TInflateError::RepeatPastEnd},
    };
    // The error must not depend on how the input is divided, so each stream is fed byte by byte
    // and whole.
    for (const TCase& test : cases)
        for (const std::size_t pieceSize : {1, 0}) {
            SCOPED_TRACE(test.What);
            try {
                InflateInPieces(test.Stream, pieceSize);
                ADD_FAILURE() << "no error";
            } catch (const EInvalidDeflate& error) {
                EXPECT_EQ(error.Error(), test.Expected) << error.what();
            }
        }
}

// Every cut of a valid stream ends early, whatever the padding bits would decode to.
TEST(Inflate, RefusesEveryCutOfAStream)
{
    const TBytes data = ImageLike(3000);
    // Level 0 cuts through stored blocks, level 1 with Z_FIXED through fixed codes, and level 9
    // leaves the choice of block to the compressor.
    for (const int level : {0, 1, 9}) {
        const TBytes stream = Compress(data, level, level == 1 ? Z_FIXED : Z_DEFAULT_STRATEGY);
        for (std::size_t cut = 0; cut < stream.size(); ++cut) {
            SCOPED_TRACE("level " + std::to_string(level) + ", cut at " + std::to_string(cut));
            try {
                InflateInPieces(
                    TBytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)), 0);
                ADD_FAILURE() << "no error";
            } catch (const EInvalidDeflate& error) {
                EXPECT_EQ(error.Error(), TInflateError::InputEndsEarly) << error.what();
            }
        }
    }
}

TEST(Inflate, RefusesADamagedHeaderOrChecksum)
{
    const TBytes data = ImageLike(5000);
    const TBytes good = Compress(data, 6, Z_DEFAULT_STRATEGY, 15);
    // Works on a copy, so each case differs from the good stream in one byte.
    const auto changed = [&](std::size_t at, std::uint8_t value) {
        TBytes stream = good;
        stream[at] = value;
        return stream;
    };
    struct TCase {
        const char* What;
        TBytes Stream;
        TInflateError Expected;
    };
    // The two header bytes, read as one big-endian number, must divide by 31. 0x881c = 31 * 1124
    // and 0x78bb = 31 * 997 do, so these two must be refused for the window size and for the
    // dictionary bit. The last changed byte belongs to the checksum, so there the data itself
    // still decodes in full.
    const TCase cases[] = {
        {"a check that does not divide", changed(1, static_cast<std::uint8_t>(good[1] ^ 1)),
         TInflateError::InvalidHeader},
        {"another method", {0x79, 0xda, 0x03, 0x00}, TInflateError::InvalidHeader},
        {"a window past 32 KiB", {0x88, 0x1c, 0x03, 0x00}, TInflateError::InvalidHeader},
        {"a preset dictionary", {0x78, 0xbb, 0x03, 0x00}, TInflateError::InvalidHeader},
        {"a changed checksum",
         changed(good.size() - 1, static_cast<std::uint8_t>(good.back() ^ 0x10)),
         TInflateError::ChecksumMismatch},
        {"a cut checksum", TBytes(good.begin(), good.end() - 2), TInflateError::InputEndsEarly},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.What);
        try {
            // Single bytes split the header and the four-byte trailer between calls to the source.
            InflateInPieces(test.Stream, 1, TDeflateWrapper::Zlib);
            ADD_FAILURE() << "no error";
        } catch (const EInvalidDeflate& error) {
            EXPECT_EQ(error.Error(), test.Expected) << error.what();
        }
    }
}

} // namespace
