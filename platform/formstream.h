// The binary form format: a form's stored description as a component stream, written and read.
//
// Layout: "TPF0"; class name and object name as short strings (a length byte, then the bytes);
// each property as a short-string name and a tagged value; a zero byte ending the properties
// and a second one ending the (always empty) list of child objects.
#pragma once

#include "classes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// An identifier value, such as the name of the handler an event is bound to.
struct TIdent {
    std::string Name;
    bool operator==(const TIdent&) const = default;
};

using TPropertyValue = std::variant<std::int32_t, bool, std::string, TIdent>;

struct TStoredProperty {
    std::string Name;
    TPropertyValue Value;
    bool operator==(const TStoredProperty&) const = default;
};

struct TFormDescription {
    std::string ClassName;
    std::string ObjectName;
    std::vector<TStoredProperty> Properties;
    bool operator==(const TFormDescription&) const = default;
};

// Value tags of the stream.
enum class TValueType : std::uint8_t {
    Null = 0x00,
    Int8 = 0x02,
    Int16 = 0x03,
    Int32 = 0x04,
    String = 0x06,
    Ident = 0x07,
    False = 0x08,
    True = 0x09,
    LString = 0x0C,
};

// Integers take the smallest tag that holds them; strings longer than 255 bytes are written
// as long strings. Throws EWriteError for a name or identifier too long for a short string.
std::string WriteFormStream(const TFormDescription& description);

// Throws EReadError, naming the offset, for a stream that is truncated, malformed, or carries
// anything after its end.
TFormDescription ReadFormStream(std::string_view stream);
