// The accessibility bus's incoming stream, framed into messages on its way to sd-bus.
#include "platform/atspi/atspi_inflow.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// sd-bus's limit; the D-Bus protocol has none but the message's size.
constexpr std::size_t LongestPath = 65536;
// This must be a valid object path that no exported object uses, since the call carrying it has to
// end in an unknown-object reply.
constexpr const char* NoObject = "/org/a11y/atspi/path_too_long";
// Stop reading the bus while this much waits for sd-bus.
constexpr std::size_t Backlog = 256 * 1024;
// Twelve fixed bytes, with the body length at offset 4, then the four-byte length of the header
// field array at offset 12. The fields start at 16.
constexpr std::size_t MessageHeader = 16;
constexpr std::size_t LargestMessage = std::size_t{1} << 27; // the protocol's 128 MiB

// Rounds up to the next multiple and leaves exact multiples alone: Align(17, 8) and Align(24, 8)
// both give 24.
std::size_t Align(std::size_t offset, std::size_t to)
{
    return (offset + to - 1) / to * to;
}

// Bytes are widened through unsigned char, or those from 0x80 up would be sign-extended and spoil
// the higher bits. The caller makes sure that four bytes exist at the offset.
std::uint32_t ReadU32(const std::string& b, std::size_t at, bool little)
{
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + i]));
    };
    return little ? byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24
                  : byte(3) | byte(2) << 8 | byte(1) << 16 | byte(0) << 24;
}

// Overwrites four bytes that must already exist. The lowest byte goes first for little-endian and
// to at + 3 for big-endian.
void WriteU32(std::string& b, std::size_t at, std::uint32_t value, bool little)
{
    for (std::size_t i = 0; i < 4; ++i)
        b[at + (little ? i : 3 - i)] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// An address value with its %xx escapes undone; nothing for a malformed escape.
std::optional<std::string> Unescape(const std::string& value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        unsigned byte = 0;
        const char* first = value.data() + i + 1;
        // The range is cut at the end of the value, so an escape with fewer than two digits left,
        // such as a final "%2", fails the check that both digits were consumed.
        const char* last = value.data() + std::min(i + 3, value.size());
        const auto [end, error] = std::from_chars(first, last, byte, 16);
        if (error != std::errc{} || end != first + 2)
            return std::nullopt;
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

// A method call whose path is longer than sd-bus takes, with the path replaced; the message
// itself otherwise. Fields it cannot read leave the message as it is.
std::string WithShortPath(std::string message)
{
    const bool little = message[0] == 'l';
    if (message[1] != 1) // a method call
        return message;
    // The array's length leaves out the padding before the body. Frame passes whole messages,
    // measured from this same length, so offsets below fieldsEnd lie inside the string.
    const std::size_t fieldsEnd = MessageHeader + ReadU32(message, 12, little);
    std::string fields;
    bool replaced = false;
    for (std::size_t at = MessageHeader; at < fieldsEnd;) {
        // Header fields are structs and start on multiples of 8, while the array may end without
        // padding.
        at = Align(at, 8);
        if (at + 3 > fieldsEnd)
            return message;
        const char code = message[at];
        // One type letter is all this walk can measure; with a longer signature the field's end
        // would be unknown.
        const std::size_t signatureLength = static_cast<unsigned char>(message[at + 1]);
        if (signatureLength != 1)
            return message;
        const char type = message[at + 2];
        std::size_t end = at + 4; // after the signature's nul
        if (type == 's' || type == 'o') {
            const std::size_t lengthAt = Align(end, 4);
            if (lengthAt + 4 > fieldsEnd)
                return message;
            // A string or path is a four-byte length, the bytes, and a nul that the length does
            // not count.
            end = lengthAt + 4 + ReadU32(message, lengthAt, little) + 1;
        } else if (type == 'g') {
            if (end >= fieldsEnd)
                return message;
            // A signature has a one-byte length and no alignment, then its bytes and a nul.
            end = end + 1 + static_cast<unsigned char>(message[end]) + 1;
        } else if (type == 'u' || type == 'h') {
            end = Align(end, 4) + 4;
        } else {
            return message;
        }
        if (end > fieldsEnd)
            return message;
        // The array starts at offset 16, itself a multiple of 8, so alignment within this string
        // equals alignment within the message. Copied fields therefore keep their inner padding
        // valid even after they have moved.
        fields.resize(Align(fields.size(), 8), '\0');
        if (code == 1 && type == 'o' && end - at > LongestPath) {
            const std::string path = NoObject;
            // Field code 1, signature length 1, the type letter and its nul. The explicit length
            // of 4 keeps that nul, which a plain C string would lose.
            fields += std::string("\x01\x01o\0", 4);
            fields.resize(Align(fields.size(), 4), '\0');
            const std::size_t lengthAt = fields.size();
            fields.resize(fields.size() + 4);
            // The length leaves out the nul. With the 29 bytes of NoObject the field takes 4 + 4 +
            // 29 + 1 = 38 bytes, and a following field starts at 40.
            WriteU32(fields, lengthAt, static_cast<std::uint32_t>(path.size()), little);
            fields += path;
            fields += '\0';
            replaced = true;
        } else {
            fields.append(message, at, end - at);
        }
        at = end;
    }
    if (!replaced)
        return message;
    // The first 16 bytes keep the body length and the serial, so the reply still matches the
    // caller's request; the field array's length alone changes.
    std::string rebuilt = message.substr(0, MessageHeader);
    WriteU32(rebuilt, 12, static_cast<std::uint32_t>(fields.size()), little);
    rebuilt += fields;
    rebuilt.resize(Align(rebuilt.size(), 8), '\0');
    // The body is copied from its old aligned start to its new one. Both are multiples of 8, so
    // alignment inside the body holds.
    rebuilt.append(message, Align(fieldsEnd, 8), std::string::npos);
    return rebuilt;
}

} // namespace

bool TAtspiInflow::Connect(const std::string& address)
{
    // The first entry; its keys in any order.
    const std::string entry = address.substr(0, address.find(';'));
    if (!entry.starts_with("unix:"))
        return false;
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    socklen_t length = 0;
    std::size_t at = 5;
    while (at < entry.size()) {
        const std::size_t comma = std::min(entry.find(',', at), entry.size());
        const std::string pair = entry.substr(at, comma - at);
        at = comma + 1;
        const bool path = pair.starts_with("path="), abstract = pair.starts_with("abstract=");
        // Other keys, such as a guid, are skipped; an entry with neither key leaves length at 0
        // and is refused below.
        if (!path && !abstract)
            continue;
        const std::optional<std::string> unescaped = Unescape(pair.substr(pair.find('=') + 1));
        if (!unescaped)
            return false;
        const std::string& value = *unescaped;
        // The spare byte is the leading nul of an abstract name or the closing nul of a path.
        if (value.empty() || value.size() + 1 >= sizeof socketAddress.sun_path)
            return false;
        std::memcpy(socketAddress.sun_path + (abstract ? 1 : 0), value.data(), value.size());
        // An abstract name is exactly as long as this length says, so passing the whole structure
        // would name a different socket, one with trailing nuls.
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + value.size() +
                                        (abstract ? 1 : 0));
    }
    if (length == 0)
        return false;
    const int outer = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int pair[2] = {-1, -1};
    if (outer < 0 || connect(outer, reinterpret_cast<sockaddr*>(&socketAddress), length) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
        if (outer >= 0)
            close(outer);
        return false;
    }
    // Set after connect, so that connecting waits for its result. From here on reads in Pump
    // return EAGAIN instead of blocking.
    fcntl(outer, F_SETFL, fcntl(outer, F_GETFL) | O_NONBLOCK);
    m_outer = outer;
    m_ours = pair[0];
    m_theirs = pair[1];
    return true;
}

// After the handover sd-bus closes the other two descriptors. Closing them here as well could hit
// an unrelated file that has since been given the same number.
TAtspiInflow::~TAtspiInflow()
{
    if (m_ours >= 0)
        close(m_ours);
    if (!m_handedOver) {
        if (m_outer >= 0)
            close(m_outer);
        if (m_theirs >= 0)
            close(m_theirs);
    }
}

void TAtspiInflow::AddPollDescriptors(std::vector<pollfd>& descriptors) const
{
    if (m_ours < 0)
        return;
    // The same condition as the read loop in Pump. If they differed, poll would keep waking for
    // input that Pump leaves unread.
    if (!m_outerClosed && m_out.size() < Backlog)
        descriptors.push_back({m_outer, POLLIN, 0});
    // Asked for while something waits to be sent; an idle socket is nearly always writable and
    // would wake the loop without end.
    if (!m_out.empty())
        descriptors.push_back({m_ours, POLLOUT, 0});
}

void TAtspiInflow::Pump()
{
    if (m_ours < 0)
        return;
    char buffer[65536];
    // The limit is tested before a read, so m_out can end up above Backlog by whatever that read
    // completes.
    while (!m_outerClosed && m_out.size() < Backlog) {
        const ssize_t n = read(m_outer, buffer, sizeof buffer);
        if (n > 0) {
            m_in.append(buffer, static_cast<std::size_t>(n));
            Frame();
            continue;
        }
        if (n < 0 && (errno == EINTR))
            continue;
        // End of stream and real errors are treated alike: what is already framed still goes out
        // below.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            m_outerClosed = true;
        break;
    }
    while (!m_out.empty()) {
        const ssize_t n = send(m_ours, m_out.data(), m_out.size(), MSG_NOSIGNAL);
        if (n > 0) {
            m_out.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The socket is full; the rest stays in m_out until POLLOUT.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        m_out.clear(); // sd-bus has gone
        break;
    }
    // A flood's buffers go back once it has passed.
    for (std::string* buffer : {&m_in, &m_out})
        if (buffer->empty() && buffer->capacity() > 4096)
            std::string().swap(*buffer);
    // The bus hung up: sd-bus sees the end of its input too, and drops the connection.
    if (m_outerClosed && m_out.empty())
        shutdown(m_ours, SHUT_WR);
}

std::size_t TAtspiInflow::MessageLength() const
{
    if (m_in.size() < MessageHeader)
        return 0;
    const bool little = m_in[0] == 'l';
    const std::size_t fields = ReadU32(m_in, 12, little), body = ReadU32(m_in, 4, little);
    // With 38 bytes of fields and a body of 10, the fields end at 54, the body starts at 56 and
    // the message is 66 bytes long.
    return Align(MessageHeader + fields, 8) + body;
}

// Before the first message come the lines of the authentication; a message starts with its
// byte order, 'l' or 'B', which no line of the server's starts with.
void TAtspiInflow::Frame()
{
    while (!m_in.empty()) {
        if (m_in[0] != 'l' && m_in[0] != 'B') {
            const std::size_t end = m_in.find("\r\n");
            // Half a line stays in m_in until a later read brings its end.
            if (end == std::string::npos)
                return;
            m_out.append(m_in, 0, end + 2);
            m_in.erase(0, end + 2);
            continue;
        }
        const std::size_t length = MessageLength();
        if (length == 0 || length > LargestMessage) {
            if (length > LargestMessage) { // not D-Bus: sd-bus says so
                m_out += m_in;
                m_in.clear();
            }
            return;
        }
        if (m_in.size() < length)
            return;
        m_out += WithShortPath(m_in.substr(0, length));
        m_in.erase(0, length);
    }
}
