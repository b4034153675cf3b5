// Writing and reading the binary form format.
#include "formstream.h"

#include "classes.h"

#include <limits>

namespace {

// Turns a form description into one byte string and back, strictly in sequence. WriteFormStream
// hands the fields in layout order to a TWriter, which appends them to one growing buffer and
// picks the tag of each value. ReadFormStream asks a TReader for the same fields in the same
// order; the reader's position is the state its reads share, and the tag tells how to read what
// follows. A change to the layout or a tag on one side has to be matched on the other.
constexpr std::string_view Signature = "TPF0";

class TWriter {
public:
    void Bytes(std::string_view bytes) { m_out.append(bytes); }
    void Byte(std::uint8_t b) { m_out.push_back(static_cast<char>(b)); }
    void Tag(TValueType type) { Byte(static_cast<std::uint8_t>(type)); }

    // Shifting makes the byte order independent of the host: 300 (0x012C) with size 2 becomes 2C
    // 01.
    void LittleEndian(std::uint32_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            Byte(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    void ShortString(std::string_view s, std::string_view what)
    {
        if (s.size() > 255)
            throw EWriteError(std::string(what) + " is longer than 255 bytes: " + std::string(s));
        Byte(static_cast<std::uint8_t>(s.size()));
        Bytes(s);
    }

    void Value(const TPropertyValue& value, std::string_view name)
    {
        if (auto* i = std::get_if<std::int32_t>(&value)) {
            Integer(*i);
        } else if (auto* b = std::get_if<bool>(&value)) {
            Tag(*b ? TValueType::True : TValueType::False);
        } else if (auto* s = std::get_if<std::string>(&value)) {
            // A length byte reaches 255 at most. A string of 255 bytes goes out as 06 FF and its
            // bytes, one of 256 as 0C 00 01 00 00 and its bytes.
            if (s->size() <= 255) {
                Tag(TValueType::String);
                ShortString(*s, name);
            } else {
                Tag(TValueType::LString);
                LittleEndian(static_cast<std::uint32_t>(s->size()), 4);
                Bytes(*s);
            }
        } else {
            Tag(TValueType::Ident);
            ShortString(std::get<TIdent>(value).Name, "The identifier of " + std::string(name));
        }
    }

    std::string Take() { return std::move(m_out); }

private:
    void Integer(std::int32_t i)
    {
        // Conversion to unsigned keeps the two's complement pattern, so the low bytes alone carry
        // a small negative number: -2 is written as FE. 127 still fits Int8; 128 takes Int16 as 80
        // 00, since a single 80 would read back as -128.
        const auto bits = static_cast<std::uint32_t>(i);
        if (i >= std::numeric_limits<std::int8_t>::min() &&
            i <= std::numeric_limits<std::int8_t>::max()) {
            Tag(TValueType::Int8);
            LittleEndian(bits, 1);
        } else if (i >= std::numeric_limits<std::int16_t>::min() &&
                   i <= std::numeric_limits<std::int16_t>::max()) {
            Tag(TValueType::Int16);
            LittleEndian(bits, 2);
        } else {
            Tag(TValueType::Int32);
            LittleEndian(bits, 4);
        }
    }

    std::string m_out;
};

// Reads with bounds checks on every byte; each failure names the offset where it happened.
class TReader {
public:
    explicit TReader(std::string_view in) : m_in(in) {}

    std::size_t Offset() const { return m_pos; }
    bool AtEnd() const { return m_pos == m_in.size(); }

    std::string_view Bytes(std::size_t count, std::string_view what)
    {
        // m_pos never passes the end, so this subtraction cannot wrap, whereas m_pos + count could
        // for a huge count. Failing before m_pos moves makes the message name the start of the
        // piece that did not fit.
        if (count > m_in.size() - m_pos)
            Fail("truncated while reading " + std::string(what));
        std::string_view bytes = m_in.substr(m_pos, count);
        m_pos += count;
        return bytes;
    }

    std::uint8_t Byte(std::string_view what)
    {
        return static_cast<std::uint8_t>(Bytes(1, what)[0]);
    }

    std::uint32_t LittleEndian(int size, std::string_view what)
    {
        std::string_view bytes = Bytes(static_cast<std::size_t>(size), what);
        std::uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = (value << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
        return value;
    }

    std::string ShortString(std::string_view what)
    {
        const std::uint8_t length = Byte(what);
        return std::string(Bytes(length, what));
    }

    TPropertyValue Value(const std::string& name)
    {
        const std::size_t tagOffset = m_pos;
        const std::string what = "the value of " + name;
        switch (static_cast<TValueType>(Byte(what))) {
        case TValueType::Int8:
            // Narrowing to the signed 8-bit type first restores the sign: FE becomes -2, where
            // direct widening would give 254.
            return static_cast<std::int32_t>(static_cast<std::int8_t>(LittleEndian(1, what)));
        case TValueType::Int16:
            return static_cast<std::int32_t>(static_cast<std::int16_t>(LittleEndian(2, what)));
        case TValueType::Int32:
            return static_cast<std::int32_t>(LittleEndian(4, what));
        case TValueType::String:
            return ShortString(what);
        case TValueType::Ident:
            return TIdent{ShortString(what)};
        case TValueType::False:
            return false;
        case TValueType::True:
            return true;
        case TValueType::LString: {
            const std::uint32_t length = LittleEndian(4, what);
            // The length counts as a signed 32-bit number, so one with its top bit set is refused
            // before any of the string's bytes are requested.
            if (length > std::numeric_limits<std::int32_t>::max())
                Fail("negative string length in " + what);
            return std::string(Bytes(length, what));
        }
        default:
            // Byte has already stepped past the tag; going back makes the reported offset that of
            // the tag.
            m_pos = tagOffset;
            Fail("unsupported value type " + Hex(static_cast<std::uint8_t>(m_in[tagOffset])) +
                 " for property " + name);
        }
    }

    [[noreturn]] void Fail(const std::string& message) const
    {
        throw EReadError("Invalid form description at offset " + std::to_string(m_pos) + ": " +
                         message);
    }

private:
    static std::string Hex(std::uint8_t b)
    {
        constexpr char digits[] = "0123456789ABCDEF";
        return std::string("0x") + digits[b >> 4] + digits[b & 15];
    }

    std::string_view m_in;
    std::size_t m_pos{0};
};

} // namespace

std::string WriteFormStream(const TFormDescription& description)
{
    TWriter out;
    out.Bytes(Signature);
    out.ShortString(description.ClassName, "The class name");
    out.ShortString(description.ObjectName, "The object name");
    for (const TStoredProperty& property : description.Properties) {
        // An empty name would be stored as a single zero byte, which the reader takes for the end
        // of the properties.
        if (property.Name.empty())
            throw EWriteError("A property has an empty name");
        out.ShortString(property.Name, "The property name");
        out.Value(property.Value, property.Name);
    }
    out.Byte(0); // end of properties
    out.Byte(0); // end of child objects
    return out.Take();
}

TFormDescription ReadFormStream(std::string_view stream)
{
    TReader in(stream);
    // Asking for no more than the stream holds lets a stream shorter than four bytes, even an
    // empty one, fail as lacking the signature and not as truncated.
    if (in.Bytes(std::min(stream.size(), Signature.size()), "the signature") != Signature)
        in.Fail("not a form description (no \"TPF0\" signature)");

    TFormDescription description;
    description.ClassName = in.ShortString("the class name");
    if (description.ClassName.empty())
        in.Fail("empty class name");
    description.ObjectName = in.ShortString("the object name");
    for (;;) {
        std::string name = in.ShortString("a property name");
        if (name.empty())
            break;
        TPropertyValue value = in.Value(name);
        description.Properties.push_back({std::move(name), std::move(value)});
    }
    if (in.Byte("the end of the child objects") != 0)
        in.Fail("child objects are not supported");
    if (!in.AtEnd())
        in.Fail("unexpected data after the end of the description");
    return description;
}
