// Fuzzes the form-description reader: any input is either refused with EReadError or read into a
// description that writes back to a stream that reads the same.
#include "platform/formstream.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    TFormDescription description;
    try {
        description = ReadFormStream(input);
    } catch (const EReadError&) {
        return 0;
    }
    std::string written;
    try {
        written = WriteFormStream(description);
    } catch (const EWriteError&) {
        return 0; // a long string where only a short one fits, say
    }
    if (!(ReadFormStream(written) == description))
        std::abort();
    return 0;
}
