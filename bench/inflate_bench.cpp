// One decode of the application icon's 256x256 PNG image data, by the X11 back end's own inflater
// or by the reference library, so that a counter of instructions (perf stat, callgrind) compares
// the two: inflate_bench own|reference ICON-FILE [TIMES]
#include "platform/x11/inflate.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace {

std::uint32_t BigEndian(const std::uint8_t* at)
{
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           at[3];
}

// The IDAT chunks' data of the icon file's first PNG image of 256 pixels, as they lie in the file.
std::vector<std::span<const std::uint8_t>> ImageData(const std::vector<std::uint8_t>& file)
{
    std::vector<std::span<const std::uint8_t>> pieces;
    const std::size_t count = file[4] | file[5] << 8;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = file.data() + 6 + 16 * i;
        const std::size_t offset =
            entry[12] | entry[13] << 8 | entry[14] << 16 | std::size_t{entry[15]} << 24;
        const std::uint8_t* png = file.data() + offset;
        if (entry[0] != 0 || std::memcmp(png, "\x89PNG", 4) != 0)
            continue;
        for (const std::uint8_t* chunk = png + 8; std::memcmp(chunk + 4, "IEND", 4) != 0;
             chunk += 12 + BigEndian(chunk)) {
            if (std::memcmp(chunk + 4, "IDAT", 4) == 0)
                pieces.emplace_back(chunk + 8, BigEndian(chunk));
        }
        break;
    }
    return pieces;
}

std::size_t OwnInflate(const std::vector<std::span<const std::uint8_t>>& pieces)
{
    std::size_t next = 0, checksum = 0;
    return Inflate(
               [&] {
                   return next < pieces.size() ? pieces[next++] : std::span<const std::uint8_t>();
               },
               [&](std::span<const std::uint8_t> run) { checksum += run.back(); },
               TDeflateWrapper::Zlib) +
           (checksum & 1);
}

// As a PNG reader drives it: each chunk in turn, into a buffer of one row at a time.
std::size_t ReferenceInflate(const std::vector<std::span<const std::uint8_t>>& pieces)
{
    z_stream stream{};
    inflateInit(&stream);
    std::uint8_t row[1025];
    std::size_t total = 0, checksum = 0;
    int status = Z_OK;
    for (const std::span<const std::uint8_t> piece : pieces) {
        stream.next_in = const_cast<Bytef*>(piece.data());
        stream.avail_in = static_cast<uInt>(piece.size());
        while (stream.avail_in > 0 && status == Z_OK) {
            stream.next_out = row;
            stream.avail_out = sizeof row;
            status = inflate(&stream, Z_NO_FLUSH);
            total += sizeof row - stream.avail_out;
            checksum += row[0];
        }
    }
    // What the library still holds once the input is all taken, to the end of the stream.
    while (status == Z_OK) {
        stream.next_out = row;
        stream.avail_out = sizeof row;
        status = inflate(&stream, Z_NO_FLUSH);
        if (stream.avail_out == sizeof row)
            break;
        total += sizeof row - stream.avail_out;
        checksum += row[0];
    }
    inflateEnd(&stream);
    return total + (checksum & 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s own|reference ICON-FILE [TIMES]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    const auto pieces = ImageData(file);
    const int times = argc > 3 ? std::stoi(argv[3]) : 1;
    const bool own = std::string(argv[1]) == "own";
    std::size_t made = 0;
    for (int i = 0; i < times; ++i)
        made = own ? OwnInflate(pieces) : ReferenceInflate(pieces);
    std::printf("%zu pieces, %zu bytes made\n", pieces.size(), made);
    return 0;
}
