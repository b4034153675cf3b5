// Fuzzes the DEFLATE inflater against the reference decoder: the first byte chooses the size of
// the pieces the rest is fed in; both must make the same output or both refuse the stream.
#include "platform/x11/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Enough for any stream the fuzzer makes to show a difference, small enough to stay quick.
constexpr std::size_t kMaxOutput = 1 << 18;

// The reference's output, or false when it refuses the stream or makes more than kMaxOutput.
bool ReferenceInflate(const std::uint8_t* data, std::size_t size, int windowBits,
                      std::vector<std::uint8_t>& out)
{
    static std::vector<std::uint8_t> buffer(kMaxOutput + 1);
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        std::abort();
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    const int status = inflate(&stream, Z_FINISH);
    out.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(stream.total_out));
    inflateEnd(&stream);
    return status == Z_STREAM_END && out.size() <= kMaxOutput;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t pieceSize = data[0] < 128 ? data[0] % 17 + 1 : size;
    ++data;
    --size;

    std::vector<std::uint8_t> expected;
    const bool referenceAccepts = ReferenceInflate(data, size, -15, expected);

    std::size_t at = 0;
    std::vector<std::uint8_t> piece;
    const TInflateSource source = [&]() -> std::span<const std::uint8_t> {
        const std::size_t n = std::min(pieceSize, size - at);
        // A new allocation of the piece's own size, so that a read past it is caught.
        piece = std::vector<std::uint8_t>(data + at, data + at + n);
        at += n;
        return piece;
    };
    std::vector<std::uint8_t> output;
    const TInflateSink sink = [&](std::span<const std::uint8_t> run) {
        output.insert(output.end(), run.begin(), run.end());
    };
    bool accepted = true;
    try {
        if (Inflate(source, sink, TDeflateWrapper::None, kMaxOutput) != output.size())
            std::abort();
    } catch (const EInvalidDeflate&) {
        accepted = false;
    }
    if (accepted != referenceAccepts || (accepted && output != expected))
        std::abort();
    if (output.size() > kMaxOutput)
        std::abort();

    // The wrapped form on the same bytes. The reference keeps to a smaller window when the header
    // names one, so the two are compared only where it names 32 KiB.
    at = 0;
    output.clear();
    accepted = true;
    try {
        if (Inflate(source, sink, TDeflateWrapper::Zlib, kMaxOutput) != output.size())
            std::abort();
    } catch (const EInvalidDeflate&) {
        accepted = false;
    }
    if (size > 0 && data[0] == 0x78) {
        const bool wrappedAccepted = ReferenceInflate(data, size, 15, expected);
        if (accepted != wrappedAccepted || (accepted && output != expected))
            std::abort();
    }
    return 0;
}
