// Unsigned little-endian integers read from a byte string, as icon and bitmap files store them.
// The caller has checked that the bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace LittleEndian {

inline std::uint32_t U8(std::string_view bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]);
}

inline std::uint32_t U16(std::string_view bytes, std::size_t at)
{
    return U8(bytes, at) | U8(bytes, at + 1) << 8;
}

inline std::uint32_t U32(std::string_view bytes, std::size_t at)
{
    return U16(bytes, at) | U16(bytes, at + 2) << 16;
}

} // namespace LittleEndian
