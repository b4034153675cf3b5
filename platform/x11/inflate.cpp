// Decoding DEFLATE streams with table-driven Huffman codes and a 64-bit bit buffer.
#include "platform/x11/inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace {

const char* Message(TInflateError error)
{
    switch (error) {
    case TInflateError::InputEndsEarly:
        return "Deflate stream ends early";
    case TInflateError::InvalidBlockType:
        return "Deflate stream has a block of an invalid type";
    case TInflateError::StoredLengthMismatch:
        return "Deflate stream has a stored block whose length does not match its complement";
    case TInflateError::TooManyCodes:
        return "Deflate stream has too many length or distance codes";
    case TInflateError::OverSubscribedCode:
        return "Deflate stream has an over-subscribed code";
    case TInflateError::IncompleteCode:
        return "Deflate stream has an incomplete code";
    case TInflateError::RepeatWithoutLength:
        return "Deflate stream repeats a code length before any";
    case TInflateError::RepeatPastEnd:
        return "Deflate stream repeats code lengths past the last code";
    case TInflateError::NoEndOfBlock:
        return "Deflate stream has a code without an end of block";
    case TInflateError::InvalidLengthCode:
        return "Deflate stream has an invalid literal/length code";
    case TInflateError::InvalidDistanceCode:
        return "Deflate stream has an invalid distance code";
    case TInflateError::DistanceTooFar:
        return "Deflate stream refers to a distance before its output";
    case TInflateError::OutputTooLong:
        return "Deflate stream makes more output than expected";
    case TInflateError::InvalidHeader:
        return "Deflate stream has an invalid zlib header";
    case TInflateError::ChecksumMismatch:
        return "Deflate stream's output does not match its checksum";
    }
    return "Deflate stream is damaged";
}

[[noreturn]] void Fail(TInflateError error)
{
    throw EInvalidDeflate(error);
}

constexpr std::size_t kWindow = 32768;
constexpr unsigned kMaxCodeLength = 15;
constexpr unsigned kMaxMatch = 258;

// A table entry: bits 0-7 the code's length, 8-15 its kind, 16-31 its value. The kind's low four
// bits are the count of extra bits of a length or distance, or the index bits of a second-level
// table whose offset is the value.
constexpr std::uint32_t kLiteral = 0x80;
constexpr std::uint32_t kSubTable = 0x40;
constexpr std::uint32_t kEndOfBlock = 0x20;
constexpr std::uint32_t kInvalid = 0x10;

constexpr std::uint32_t Entry(std::uint32_t value, std::uint32_t kind, std::uint32_t length = 0)
{
    return value << 16 | kind << 8 | length;
}

constexpr std::uint32_t Kind(std::uint32_t entry)
{
    return entry >> 8 & 0xff;
}

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

std::uint32_t LiteralLengthEntry(unsigned symbol)
{
    if (symbol < 256)
        return Entry(symbol, kLiteral);
    if (symbol == 256)
        return Entry(0, kEndOfBlock);
    if (symbol < 286)
        return Entry(kLengthBase[symbol - 257], kLengthExtra[symbol - 257]);
    return Entry(0, kInvalid);
}

std::uint32_t DistanceEntry(unsigned symbol)
{
    if (symbol < 30)
        return Entry(kDistanceBase[symbol], kDistanceExtra[symbol]);
    return Entry(0, kInvalid);
}

std::uint32_t CodeLengthEntry(unsigned symbol)
{
    return Entry(symbol, kLiteral);
}

// The code's bits in stream order: Huffman codes are packed from their most significant bit.
unsigned Reversed(unsigned code, unsigned length)
{
    unsigned reversed = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1)
        reversed = reversed << 1 | (code & 1);
    return reversed;
}

// A canonical Huffman code as a first-level table indexed by the next RootBits of the stream,
// with second-level tables after it for longer codes. Slots no code reaches are invalid.
template <unsigned RootBits, std::size_t Capacity> struct THuffmanTable {
    static constexpr unsigned kRootBits = RootBits;
    std::array<std::uint32_t, Capacity> Entries;

    // An incomplete code is refused unless `allowSingle` and it is one code of one bit; no code
    // at all is allowed there too (then every slot is invalid).
    void Build(std::span<const std::uint8_t> lengths, std::uint32_t (*entryOf)(unsigned),
               bool allowSingle)
    {
        std::array<unsigned, kMaxCodeLength + 1> count{};
        for (const std::uint8_t length : lengths)
            ++count[length];
        count[0] = 0;
        int left = 1;
        unsigned longest = 0;
        for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
            left = left * 2 - static_cast<int>(count[length]);
            if (left < 0)
                Fail(TInflateError::OverSubscribedCode);
            if (count[length] != 0)
                longest = length;
        }
        const unsigned codes = static_cast<unsigned>(lengths.size()) -
                               static_cast<unsigned>(std::count(lengths.begin(), lengths.end(), 0));
        if (left > 0 && !(allowSingle && (codes == 0 || (codes == 1 && longest == 1))))
            Fail(TInflateError::IncompleteCode);

        // The first code of each length, in canonical order.
        std::array<unsigned, kMaxCodeLength + 2> next{};
        for (unsigned length = 1, code = 0; length <= kMaxCodeLength; ++length) {
            code = (code + count[length - 1]) << 1;
            next[length] = code;
        }

        constexpr std::size_t rootSize = std::size_t{1} << RootBits;
        const std::uint32_t invalid = Entry(0, kInvalid);
        std::fill(Entries.begin(), Entries.begin() + rootSize, invalid);

        // Each second-level table is as wide as the longest code under its root slot.
        std::array<std::uint8_t, rootSize> deepest{};
        if (longest > RootBits) {
            std::array<unsigned, kMaxCodeLength + 2> code = next;
            for (const std::uint8_t length : lengths) {
                if (length <= RootBits) {
                    if (length != 0)
                        ++code[length];
                    continue;
                }
                const unsigned slot = Reversed(code[length]++ >> (length - RootBits), RootBits);
                deepest[slot] = std::max<std::uint8_t>(deepest[slot], length);
            }
        }
        std::size_t used = rootSize;
        for (std::size_t slot = 0; slot < rootSize; ++slot) {
            if (deepest[slot] == 0)
                continue;
            const unsigned bits = deepest[slot] - RootBits;
            const std::size_t size = std::size_t{1} << bits;
            if (used + size > Capacity)
                Fail(TInflateError::OverSubscribedCode);
            Entries[slot] = Entry(static_cast<std::uint32_t>(used), kSubTable | bits);
            std::fill(Entries.begin() + static_cast<std::ptrdiff_t>(used),
                      Entries.begin() + static_cast<std::ptrdiff_t>(used + size), invalid);
            used += size;
        }

        for (unsigned symbol = 0; symbol < lengths.size(); ++symbol) {
            const unsigned length = lengths[symbol];
            if (length == 0)
                continue;
            const unsigned reversed = Reversed(next[length]++, length);
            const std::uint32_t entry = entryOf(symbol) | length;
            if (length <= RootBits) {
                for (std::size_t at = reversed; at < rootSize; at += std::size_t{1} << length)
                    Entries[at] = entry;
                continue;
            }
            const std::uint32_t parent = Entries[reversed & (rootSize - 1)];
            const std::size_t base = parent >> 16;
            const std::size_t size = std::size_t{1} << (Kind(parent) & 15);
            for (std::size_t at = reversed >> RootBits; at < size;
                 at += std::size_t{1} << (length - RootBits))
                Entries[base + at] = entry;
        }
    }
};

// Each capacity bounds the root table and the second-level tables of any complete code of at most
// 15 bits: under a root slot, a table 2^k wide holds a complete subtree of depth k, which takes at
// least k + 1 of the symbols (286 literal/length symbols in tables of at most 2^5 entries, 30
// distance symbols in tables of at most 2^7).
constexpr unsigned kLiteralRoot = 10;
constexpr unsigned kDistanceRoot = 8;
using TLiteralLengthTable = THuffmanTable<kLiteralRoot, 1024 + 47 * 32 + 8>;
using TDistanceTable = THuffmanTable<kDistanceRoot, 256 + 3 * 128 + 32>;
using TCodeLengthTable = THuffmanTable<7, 128>;

// Sixteen lanes of sums, one for each byte of a 16-byte step, with the sum of each lane's earlier
// steps beside it: only additions in the loop, the weights of b applied once per block. The
// additions run on 16-bit vectors in rounds short enough that they cannot overflow.
std::uint32_t Adler32(std::uint32_t adler, std::span<const std::uint8_t> bytes)
{
    using TBytes8 = std::uint8_t __attribute__((vector_size(8)));
    using TWords8 = std::uint16_t __attribute__((vector_size(16)));
    constexpr std::uint32_t modulus = 65521;
    // Few enough bytes that the lanes' sums cannot overflow 32 bits.
    constexpr std::size_t block = 5552;
    // 255 * (22 * 21 / 2) fits 16 bits.
    constexpr std::size_t round = 22;
    std::uint64_t a = adler & 0xffff, b = adler >> 16;
    while (!bytes.empty()) {
        const std::size_t n = std::min(block, bytes.size());
        const std::uint8_t* at = bytes.data();
        std::array<std::uint32_t, 16> lane{}, earlier{};
        for (std::size_t steps = n / 16; steps > 0;) {
            const std::size_t k = std::min(round, steps);
            TWords8 low{}, high{}, lowEarlier{}, highEarlier{};
            for (std::size_t step = 0; step < k; ++step, at += 16) {
                TBytes8 first, second;
                std::memcpy(&first, at, 8);
                std::memcpy(&second, at + 8, 8);
                lowEarlier += low;
                highEarlier += high;
                low += __builtin_convertvector(first, TWords8);
                high += __builtin_convertvector(second, TWords8);
            }
            for (unsigned i = 0; i < 8; ++i) {
                earlier[i] += lowEarlier[i] + static_cast<std::uint32_t>(k) * lane[i];
                earlier[i + 8] += highEarlier[i] + static_cast<std::uint32_t>(k) * lane[i + 8];
                lane[i] += low[i];
                lane[i + 8] += high[i];
            }
            steps -= k;
        }
        std::uint64_t sum = 0, before = 0, weighed = 0;
        for (unsigned i = 0; i < 16; ++i) {
            sum += lane[i];
            before += earlier[i];
            weighed += std::uint64_t{16 - i} * lane[i];
        }
        b += 16 * (n / 16) * a + 16 * before + weighed;
        a += sum;
        for (const std::uint8_t* const end = bytes.data() + n; at < end; ++at) {
            a += *at;
            b += a;
        }
        a %= modulus;
        b %= modulus;
        bytes = bytes.subspan(n);
    }
    return static_cast<std::uint32_t>(b << 16 | a);
}

class TInflater {
public:
    TInflater(const TInflateSource& source, const TInflateSink& sink, TDeflateWrapper wrapper,
              std::size_t maxOutput)
        : m_source(source), m_sink(sink), m_wrapper(wrapper), m_maxOutput(maxOutput)
    {
    }

    std::size_t Run()
    {
        if (m_wrapper == TDeflateWrapper::Zlib)
            ReadZlibHeader();
        bool final = false;
        while (!final) {
            Refill();
            Need(3);
            final = Bits(1) != 0;
            const unsigned type = static_cast<unsigned>(Bits(3) >> 1);
            Drop(3);
            switch (type) {
            case 0:
                StoredBlock();
                break;
            case 1:
                FixedCodes();
                CodedBlock();
                break;
            case 2:
                DynamicCodes();
                CodedBlock();
                break;
            default:
                Fail(TInflateError::InvalidBlockType);
            }
        }
        Flush();
        if (m_wrapper == TDeflateWrapper::Zlib)
            CheckZlibTrailer();
        return m_flushedTotal;
    }

private:
    // Output between the last kWindow bytes of history and kFlushAt; past it the run so far is
    // handed on and the last kWindow bytes move to the front. A match may write a few bytes past
    // its end, so there is slack beyond the longest match. Half a window of new output between
    // moves: a sixth less memory held while the icon is decoded, for moves that cost little.
    static constexpr std::size_t kFlushAt = kWindow + kWindow / 2;
    static constexpr std::size_t kCopySlack = 16;

    void ReadZlibHeader()
    {
        Refill();
        Need(16);
        const unsigned cmf = static_cast<unsigned>(Bits(8));
        const unsigned flg = static_cast<unsigned>(Bits(16) >> 8);
        Drop(16);
        const bool deflate = (cmf & 15) == 8 && (cmf >> 4) <= 7;
        const bool presetDictionary = (flg & 0x20) != 0;
        if (!deflate || presetDictionary || (cmf << 8 | flg) % 31 != 0)
            Fail(TInflateError::InvalidHeader);
    }

    void CheckZlibTrailer()
    {
        Drop(m_bitCount & 7);
        std::uint32_t expected = 0;
        for (int i = 0; i < 4; ++i) {
            Refill();
            Need(8);
            expected = expected << 8 | static_cast<std::uint32_t>(Bits(8));
            Drop(8);
        }
        if (expected != m_adler)
            Fail(TInflateError::ChecksumMismatch);
    }

    // Fills the bit buffer to at least 56 bits unless the input ends first. Bits above the count
    // are either zero or the true bits that follow, so that filling again may OR them anew.
    void Refill()
    {
        if (m_bitCount < 0)
            Fail(TInflateError::InputEndsEarly);
        if (m_end - m_in >= 8) {
            std::uint64_t word;
            std::memcpy(&word, m_in, 8);
            if constexpr (std::endian::native == std::endian::big)
                word = ByteSwapped(word);
            m_bits |= word << m_bitCount;
            m_in += (63 - m_bitCount) >> 3;
            m_bitCount |= 56;
            return;
        }
        while (m_bitCount < 56) {
            if (m_in == m_end && !NextPiece())
                return;
            m_bits |= std::uint64_t{*m_in++} << m_bitCount;
            m_bitCount += 8;
        }
    }

    static std::uint64_t ByteSwapped(std::uint64_t word)
    {
        std::uint64_t swapped = 0;
        for (int i = 0; i < 8; ++i, word >>= 8)
            swapped = swapped << 8 | (word & 0xff);
        return swapped;
    }

    bool NextPiece()
    {
        while (!m_sourceEnded) {
            const std::span<const std::uint8_t> piece = m_source();
            if (piece.empty()) {
                m_sourceEnded = true;
                break;
            }
            m_in = piece.data();
            m_end = piece.data() + piece.size();
            return true;
        }
        return false;
    }

    void Need(int bits) const
    {
        if (m_bitCount < bits)
            Fail(TInflateError::InputEndsEarly);
    }

    std::uint64_t Bits(unsigned count) const { return m_bits & ((std::uint64_t{1} << count) - 1); }

    // May take the count below zero at the end of the input, where the buffer reads as zeros;
    // the next Refill or Need refuses that before anything decoded from them is handed on.
    void Drop(unsigned count)
    {
        m_bits >>= count;
        m_bitCount -= static_cast<int>(count);
    }

    void StoredBlock()
    {
        Drop(m_bitCount & 7);
        Refill();
        Need(32);
        const unsigned length = static_cast<unsigned>(Bits(16));
        const unsigned complement = static_cast<unsigned>(Bits(32) >> 16);
        Drop(32);
        if (length != (~complement & 0xffff))
            Fail(TInflateError::StoredLengthMismatch);
        std::size_t left = length;
        for (; left > 0 && m_bitCount >= 8; --left) {
            m_window[m_at++] = static_cast<std::uint8_t>(m_bits);
            Drop(8);
            FlushIfFull();
        }
        if (left == 0)
            return;
        // The buffer is empty here; what lies above its count was read ahead from the input
        // that is now copied directly.
        m_bits = 0;
        while (left > 0) {
            if (m_in == m_end && !NextPiece())
                Fail(TInflateError::InputEndsEarly);
            const std::size_t n =
                std::min({left, static_cast<std::size_t>(m_end - m_in), kFlushAt - m_at});
            std::memcpy(m_window.get() + m_at, m_in, n);
            m_in += n;
            m_at += n;
            left -= n;
            FlushIfFull();
        }
    }

    void FixedCodes()
    {
        if (m_fixedLoaded)
            return;
        std::array<std::uint8_t, 288 + 32> lengths;
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.begin() + 288, 8);
        std::fill(lengths.begin() + 288, lengths.end(), 5);
        m_literalLength.Build(std::span(lengths).first(288), LiteralLengthEntry, false);
        m_distance.Build(std::span(lengths).subspan(288), DistanceEntry, false);
        m_fixedLoaded = true;
    }

    void DynamicCodes()
    {
        m_fixedLoaded = false;
        Refill();
        Need(14);
        const unsigned literalLengthCodes = static_cast<unsigned>(Bits(5)) + 257;
        const unsigned distanceCodes = static_cast<unsigned>(Bits(10) >> 5) + 1;
        const unsigned codeLengthCodes = static_cast<unsigned>(Bits(14) >> 10) + 4;
        Drop(14);
        if (literalLengthCodes > 286 || distanceCodes > 30)
            Fail(TInflateError::TooManyCodes);

        static constexpr std::array<std::uint8_t, 19> order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
        std::array<std::uint8_t, 19> codeLengthLengths{};
        for (unsigned i = 0; i < codeLengthCodes; ++i) {
            Refill();
            Need(3);
            codeLengthLengths[order[i]] = static_cast<std::uint8_t>(Bits(3));
            Drop(3);
        }
        m_codeLength.Build(codeLengthLengths, CodeLengthEntry, false);

        std::array<std::uint8_t, 286 + 30> lengths{};
        const unsigned total = literalLengthCodes + distanceCodes;
        for (unsigned at = 0; at < total;) {
            Refill();
            const std::uint32_t entry = m_codeLength.Entries[Bits(TCodeLengthTable::kRootBits)];
            Drop(entry & 0xff);
            Need(0);
            const unsigned symbol = entry >> 16;
            if (symbol < 16) {
                lengths[at++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint8_t repeated = 0;
            unsigned times;
            if (symbol == 16) {
                if (at == 0)
                    Fail(TInflateError::RepeatWithoutLength);
                repeated = lengths[at - 1];
                times = 3 + static_cast<unsigned>(Bits(2));
                Drop(2);
            } else if (symbol == 17) {
                times = 3 + static_cast<unsigned>(Bits(3));
                Drop(3);
            } else {
                times = 11 + static_cast<unsigned>(Bits(7));
                Drop(7);
            }
            Need(0);
            if (times > total - at)
                Fail(TInflateError::RepeatPastEnd);
            std::fill_n(lengths.begin() + at, times, repeated);
            at += times;
        }
        if (lengths[256] == 0)
            Fail(TInflateError::NoEndOfBlock);
        m_literalLength.Build(std::span(lengths).first(literalLengthCodes), LiteralLengthEntry,
                              true);
        m_distance.Build(std::span(lengths).subspan(literalLengthCodes, distanceCodes),
                         DistanceEntry, true);
    }

    // The decoder's state is held in locals here: every store into the window could otherwise
    // alias the members, and the compiler would reload them after each byte.
    void CodedBlock()
    {
        std::uint8_t* const window = m_window.get();
        std::uint64_t bits = m_bits;
        int count = m_bitCount;
        const std::uint8_t* in = m_in;
        const std::uint8_t* end = m_end;
        std::size_t at = m_at;
        const auto save = [&] {
            m_bits = bits;
            m_bitCount = count;
            m_in = in;
            m_at = at;
        };
        const auto load = [&] {
            bits = m_bits;
            count = m_bitCount;
            in = m_in;
            end = m_end;
            at = m_at;
        };
        const auto take = [&](unsigned n) {
            const std::uint64_t value = bits & ((std::uint64_t{1} << n) - 1);
            bits >>= n;
            count -= static_cast<int>(n);
            return value;
        };
        const auto fail = [&](TInflateError error) {
            save();
            Need(0);
            Fail(error);
        };
        for (;;) {
            // One fill holds a length code with its extra bits and a distance with its own
            // (15 + 5 + 15 + 13 bits). Away from a piece's end the count cannot be below zero.
            if (end - in >= 8) {
                std::uint64_t word;
                std::memcpy(&word, in, 8);
                if constexpr (std::endian::native == std::endian::big)
                    word = ByteSwapped(word);
                bits |= word << count;
                in += (63 - count) >> 3;
                count |= 56;
            } else {
                save();
                Refill();
                load();
            }
            if (at >= kFlushAt) {
                save();
                FlushIfFull();
                load();
            }
            std::uint32_t entry = m_literalLength.Entries[bits & ((1u << kLiteralRoot) - 1)];
            if (Kind(entry) & kSubTable)
                entry =
                    m_literalLength
                        .Entries[(entry >> 16) + ((bits >> kLiteralRoot) &
                                                  ((std::uint64_t{1} << (Kind(entry) & 15)) - 1))];
            take(entry & 0xff);
            const std::uint32_t kind = Kind(entry);
            if (kind & kLiteral) {
                window[at++] = static_cast<std::uint8_t>(entry >> 16);
                continue;
            }
            if (kind & (kEndOfBlock | kInvalid)) {
                if (kind & kInvalid)
                    fail(TInflateError::InvalidLengthCode);
                save();
                Need(0);
                return;
            }
            const std::size_t length = (entry >> 16) + take(kind & 15);
            std::uint32_t distanceEntry = m_distance.Entries[bits & ((1u << kDistanceRoot) - 1)];
            if (Kind(distanceEntry) & kSubTable)
                distanceEntry =
                    m_distance.Entries[(distanceEntry >> 16) +
                                       ((bits >> kDistanceRoot) &
                                        ((std::uint64_t{1} << (Kind(distanceEntry) & 15)) - 1))];
            take(distanceEntry & 0xff);
            const std::uint32_t distanceKind = Kind(distanceEntry);
            if (distanceKind & kInvalid)
                fail(TInflateError::InvalidDistanceCode);
            const std::size_t distance = (distanceEntry >> 16) + take(distanceKind & 15);
            // What was made so far, flushed or not.
            if (distance > m_flushedTotal - m_flushedAt + at)
                fail(TInflateError::DistanceTooFar);
            Copy(window + at, distance, length);
            at += length;
        }
    }

    // Writes up to kCopySlack - 1 bytes past the match, into the window's slack.
    static void Copy(std::uint8_t* to, std::size_t distance, std::size_t length)
    {
        const std::uint8_t* from = to - distance;
        if (distance >= 16) {
            std::uint8_t* const end = to + length;
            do {
                std::uint64_t first, second;
                std::memcpy(&first, from, 8);
                std::memcpy(&second, from + 8, 8);
                std::memcpy(to, &first, 8);
                std::memcpy(to + 8, &second, 8);
                from += 16;
                to += 16;
            } while (to < end);
        } else if (distance >= 8) {
            std::uint8_t* const end = to + length;
            do {
                std::uint64_t chunk;
                std::memcpy(&chunk, from, 8);
                std::memcpy(to, &chunk, 8);
                from += 8;
                to += 8;
            } while (to < end);
        } else if (distance == 1) {
            std::memset(to, *from, length);
        } else {
            for (std::size_t i = 0; i < length; ++i)
                to[i] = from[i];
        }
    }

    void FlushIfFull()
    {
        if (m_at < kFlushAt)
            return;
        Flush();
        std::memmove(m_window.get(), m_window.get() + m_at - kWindow, kWindow);
        m_at = m_flushedAt = kWindow;
    }

    void Flush()
    {
        const std::size_t n = m_at - m_flushedAt;
        if (n == 0)
            return;
        if (n > m_maxOutput - m_flushedTotal)
            Fail(TInflateError::OutputTooLong);
        const std::span<const std::uint8_t> run(m_window.get() + m_flushedAt, n);
        if (m_wrapper == TDeflateWrapper::Zlib)
            m_adler = Adler32(m_adler, run);
        m_sink(run);
        m_flushedTotal += n;
        m_flushedAt = m_at;
    }

    const TInflateSource& m_source;
    const TInflateSink& m_sink;
    const TDeflateWrapper m_wrapper;
    const std::size_t m_maxOutput;

    const std::uint8_t* m_in{nullptr};
    const std::uint8_t* m_end{nullptr};
    bool m_sourceEnded{false};
    std::uint64_t m_bits{0};
    int m_bitCount{0};

    std::unique_ptr<std::uint8_t[]> m_window{new std::uint8_t[kFlushAt + kMaxMatch + kCopySlack]};
    std::size_t m_at{0};
    std::size_t m_flushedAt{0};
    std::size_t m_flushedTotal{0};
    std::uint32_t m_adler{1};

    bool m_fixedLoaded{false};
    TLiteralLengthTable m_literalLength;
    TDistanceTable m_distance;
    TCodeLengthTable m_codeLength;
};

} // namespace

EInvalidDeflate::EInvalidDeflate(TInflateError error)
    : std::runtime_error(Message(error)), m_error(error)
{
}

std::size_t Inflate(const TInflateSource& source, const TInflateSink& sink, TDeflateWrapper wrapper,
                    std::size_t maxOutput)
{
    const auto inflater = std::make_unique<TInflater>(source, sink, wrapper, maxOutput);
    return inflater->Run();
}
