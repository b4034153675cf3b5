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
constexpr const char* NoObject = "/org/a11y/atspi/path_too_long";
// Stop reading the bus while this much waits for sd-bus.
constexpr std::size_t Backlog = 256 * 1024;
constexpr std::size_t ReadChunk = 64 * 1024;
// The buffer kept between floods; a larger one goes back once everything has been passed on.
constexpr std::size_t KeptCapacity = 2 * ReadChunk;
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

std::uint32_t ReadU32(const char* b, std::size_t at, bool little)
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

// A method call whose path is longer than sd-bus takes, with the path replaced; nothing when the
// message needs no change, or has fields it cannot read (sd-bus then judges it).
std::optional<std::string> WithShortPath(const char* message, std::size_t length)
{
    const bool little = message[0] == 'l';
    if (message[1] != 1) // a method call
        return std::nullopt;
    const std::size_t fieldsEnd = MessageHeader + ReadU32(message, 12, little);
    std::string fields;
    bool replaced = false;
    for (std::size_t at = MessageHeader; at < fieldsEnd;) {
        at = Align(at, 8);
        if (at + 3 > fieldsEnd)
            return std::nullopt;
        const char code = message[at];
        const std::size_t signatureLength = static_cast<unsigned char>(message[at + 1]);
        if (signatureLength != 1)
            return std::nullopt;
        const char type = message[at + 2];
        std::size_t end = at + 4; // after the signature's nul
        if (type == 's' || type == 'o') {
            const std::size_t lengthAt = Align(end, 4);
            if (lengthAt + 4 > fieldsEnd)
                return std::nullopt;
            end = lengthAt + 4 + ReadU32(message, lengthAt, little) + 1;
        } else if (type == 'g') {
            if (end >= fieldsEnd)
                return std::nullopt;
            end = end + 1 + static_cast<unsigned char>(message[end]) + 1;
        } else if (type == 'u' || type == 'h') {
            end = Align(end, 4) + 4;
        } else {
            return std::nullopt;
        }
        if (end > fieldsEnd)
            return std::nullopt;
        fields.resize(Align(fields.size(), 8), '\0');
        if (code == 1 && type == 'o' && end - at > LongestPath) {
            const std::string path = NoObject;
            fields += std::string("\x01\x01o\0", 4);
            fields.resize(Align(fields.size(), 4), '\0');
            const std::size_t lengthAt = fields.size();
            fields.resize(fields.size() + 4);
            WriteU32(fields, lengthAt, static_cast<std::uint32_t>(path.size()), little);
            fields += path;
            fields += '\0';
            replaced = true;
        } else {
            fields.append(message + at, end - at);
        }
        at = end;
    }
    if (!replaced)
        return std::nullopt;
    std::string rebuilt(message, MessageHeader);
    WriteU32(rebuilt, 12, static_cast<std::uint32_t>(fields.size()), little);
    rebuilt += fields;
    rebuilt.resize(Align(rebuilt.size(), 8), '\0');
    const std::size_t bodyAt = Align(fieldsEnd, 8);
    rebuilt.append(message + bodyAt, length - bodyAt);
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
    if (!m_outerClosed && Unsent() < Backlog)
        descriptors.push_back({m_outer, POLLIN, 0});
    if (Unsent() > 0)
        descriptors.push_back({m_ours, POLLOUT, 0});
}

void TAtspiInflow::Pump()
{
    if (m_ours < 0)
        return;
    for (;;) {
        Send();
        if (m_outerClosed || Unsent() >= Backlog)
            break;
        Reserve();
        const ssize_t n = read(m_outer, m_data.get() + m_end, m_capacity - m_end);
        if (n > 0) {
            m_end += static_cast<std::size_t>(n);
            Frame();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            m_outerClosed = true;
        break;
    }
    // A flood's buffer goes back once it has passed.
    if (m_sent == m_end) {
        m_sent = m_framed = m_end = 0;
        if (m_capacity > KeptCapacity) {
            m_data.reset();
            m_capacity = 0;
        }
    }
    // The bus hung up: sd-bus sees the end of its input too, and drops the connection.
    if (m_outerClosed && Unsent() == 0)
        shutdown(m_ours, SHUT_WR);
}

void TAtspiInflow::Send()
{
    while (m_sent < m_framed) {
        const ssize_t n = send(m_ours, m_data.get() + m_sent, m_framed - m_sent, MSG_NOSIGNAL);
        if (n > 0) {
            m_sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        m_sent = m_framed; // sd-bus has gone
    }
}

// Moving what is left to the front costs no more than the reads that made room for it, so each
// byte is moved a bounded number of times however small the messages are.
void TAtspiInflow::Reserve()
{
    if (m_capacity - m_end >= ReadChunk)
        return;
    const std::size_t live = m_end - m_sent;
    if (m_sent >= live && m_capacity - live >= ReadChunk) {
        std::memmove(m_data.get(), m_data.get() + m_sent, live);
    } else {
        const std::size_t capacity = std::max({KeptCapacity, 2 * m_capacity, live + ReadChunk});
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (live > 0)
            std::memcpy(data.get(), m_data.get() + m_sent, live);
        m_data = std::move(data);
        m_capacity = capacity;
    }
    m_framed -= m_sent;
    m_end = live;
    m_sent = 0;
}

// Before the first message come the lines of the authentication; a message starts with its
// byte order, 'l' or 'B', which no line of the server's starts with. Only a message whose header
// fields are longer than the longest path sd-bus takes can carry a longer one: every other passes
// on where it lies.
void TAtspiInflow::Frame()
{
    if (m_notDbus) {
        m_framed = m_end;
        return;
    }
    while (m_framed < m_end) {
        char* const at = m_data.get() + m_framed;
        const std::size_t left = m_end - m_framed;
        if (at[0] != 'l' && at[0] != 'B') {
            const void* end = memmem(at, left, "\r\n", 2);
            if (!end)
                return;
            m_framed += static_cast<std::size_t>(static_cast<const char*>(end) - at) + 2;
            continue;
        }
        if (left < MessageHeader)
            return;
        const bool little = at[0] == 'l';
        const std::size_t fields = ReadU32(at, 12, little), body = ReadU32(at, 4, little);
        const std::size_t length = Align(MessageHeader + fields, 8) + body;
        if (length > LargestMessage) { // not D-Bus: sd-bus says so
            m_notDbus = true;
            m_framed = m_end;
            return;
        }
        if (left < length)
            return;
        std::optional<std::string> rebuilt;
        if (fields > LongestPath)
            rebuilt = WithShortPath(at, length);
        // The rebuilt message is the shorter (its path is), and what follows moves up to it.
        if (!rebuilt || rebuilt->size() > length) {
            m_framed += length;
            continue;
        }
        std::memcpy(at, rebuilt->data(), rebuilt->size());
        std::memmove(at + rebuilt->size(), at + length, left - length);
        m_end -= length - rebuilt->size();
        m_framed += rebuilt->size();
    }
}
