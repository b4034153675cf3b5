// The browser tests' static file server: one thread polling the listener and its connections,
// one request per connection, answered and closed.
#include "httpserver.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives -1 for anything but a hex digit, which PercentDecoded takes as a malformed escape.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A "+" stays a plus.
std::optional<std::string> PercentDecoded(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: in "/bad%2" the "%" is at 4 and the size is 6, so 4 + 2
        // reaches the end and the target is refused.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Compares whole path components, not characters, so /srv/page2 is not inside /srv/page. Both
// paths must be canonical already, as links and ".." are not resolved here.
bool Inside(const std::filesystem::path& file, const std::filesystem::path& root)
{
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f)
        if (f == file.end() || *f != *r)
            return false;
    return true;
}

void WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a client that has gone into an error instead of a SIGPIPE. On an
        // error, the send timeout set in Serve included, the rest is dropped and the caller closes
        // the connection.
        const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Content-Length gives the size of the body even when the body is left out, as an answer to HEAD
// should.
std::string Answer(int status, std::string_view reason, std::string_view type,
                   const std::string& body, bool withBody)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                       "\r\nContent-Type: " + std::string(type) +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (status == 405)
        head += "Allow: GET, HEAD\r\n";
    head += "\r\n";
    return withBody ? head + body : head;
}

// The answer to one request's head.
std::string Respond(const std::filesystem::path& root, std::string_view head)
{
    const std::string_view line = head.substr(0, head.find("\r\n"));
    const std::size_t first = line.find(' ');
    // For "GET / HTTP/1.1" the spaces are at 3 and 5, so the target is the one character at 4 and
    // the version starts at 6. A line with fewer than two spaces gets a 400.
    const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos || !line.substr(second + 1).starts_with("HTTP/1."))
        return Answer(400, "Bad Request", "text/plain", "bad request\n", true);
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const bool headOnly = method == "HEAD";
    if (method != "GET" && !headOnly)
        return Answer(405, "Method Not Allowed", "text/plain", "GET only\n", true);
    // The path is resolved already, so a link is answered with the type of the file it points to.
    const auto file = ServedFile(root, target);
    if (!file)
        return Answer(404, "Not Found", "text/plain", "not found\n", !headOnly);
    std::ifstream in(*file, std::ios::binary);
    // Read whole before answering, because the length goes out ahead of the body.
    const std::string body{std::istreambuf_iterator<char>(in), {}};
    return Answer(200, "OK", ContentType(*file), body, !headOnly);
}

} // namespace

std::optional<std::filesystem::path> ServedFile(const std::filesystem::path& root,
                                                std::string_view target)
{
    // Cut before decoding, so an escaped "%3F" or "%23" stays part of the file name.
    target = target.substr(0, target.find_first_of("?#"));
    if (!target.starts_with('/'))
        return std::nullopt;
    const auto decoded = PercentDecoded(target);
    // A NUL would end the name early once it is passed to the system as a C string.
    if (!decoded || decoded->find('\0') != std::string::npos)
        return std::nullopt;
    // The leading slash has to go, since joining an absolute path to the base would replace the
    // base.
    std::string relative = decoded->substr(1);
    if (relative.empty() || relative.ends_with('/'))
        relative += "index.html";
    std::size_t start = 0;
    // Checks the decoded text, so "%2e%2e" is refused just like "..". For "//etc/passwd" the
    // relative part is "/etc/passwd", whose first segment is empty, and it is refused too.
    while (start <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view segment = std::string_view(relative).substr(start, end - start);
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find('\\') != segment.npos)
            return std::nullopt;
        start = end + 1;
    }
    std::error_code error;
    // The root is resolved as well, or a link in its own path would make every file seem to lie
    // outside it.
    const std::filesystem::path base = std::filesystem::canonical(root, error);
    if (error)
        return std::nullopt;
    // Fails for a file that does not exist. Links are followed here, so the check that comes next
    // sees where the file really is.
    const std::filesystem::path file = std::filesystem::canonical(base / relative, error);
    if (error || !Inside(file, base) || !std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

std::string_view ContentType(const std::filesystem::path& file)
{
    static const std::map<std::string, std::string_view> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".ico", "image/x-icon"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // Lower-cased so that "index.HTML" is still HTML. A name without an extension gives an empty
    // string, which is not in the table.
    std::string extension = file.extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto found = types.find(extension);
    return found == types.end() ? std::string_view("application/octet-stream") : found->second;
}

THttpServer::THttpServer(std::filesystem::path root) : m_root(std::move(root))
{
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // Port 0 asks the kernel for a free port, and getsockname writes the chosen one back into
    // address.
    if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 64) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(m_wake, O_CLOEXEC) != 0) {
        // Copied before close, which may change errno.
        const std::string why = std::strerror(errno);
        close(m_listener);
        throw std::runtime_error("cannot listen on 127.0.0.1: " + why);
    }
    m_port = ntohs(address.sin_port);
    // Started last, as Serve uses the listener and the pipe from its first round.
    m_thread = std::thread([this] { Serve(); });
}

THttpServer::~THttpServer()
{
    // The byte wakes the poll in Serve, which otherwise may wait without limit. The descriptors
    // are closed only after the join, while nothing uses them any more.
    [[maybe_unused]] const ssize_t written = write(m_wake[1], "x", 1);
    m_thread.join();
    close(m_wake[0]);
    close(m_wake[1]);
    close(m_listener);
}

std::string THttpServer::Url(std::string_view path) const
{
    // The slash is added here, so the path is given without one.
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + std::string(path);
}

void THttpServer::Serve()
{
    constexpr std::size_t MaxHead = 64 * 1024;
    std::map<int, std::string> connections; // each one's request head so far
    // Out of descriptors, the listener stays readable: it is left out of the next wait, of a
    // tenth of a second, rather than polled again at once.
    bool listenerResting = false;
    for (;;) {
        // Rebuilt each round: the wake pipe at 0, the listener at 1, connections from 2 on. poll
        // skips a negative descriptor, so a resting listener keeps its place.
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0},
                                {listenerResting ? -1 : m_listener, POLLIN, 0}};
        for (const auto& [fd, head] : connections)
            fds.push_back({fd, POLLIN, 0});
        const int ready = poll(fds.data(), fds.size(), listenerResting ? 100 : -1);
        listenerResting = false;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Checked first, so stopping goes before requests still waiting.
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // A client that stops reading holds the one thread at most this long.
                const timeval timeout{5, 0};
                setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
                // Adds the connection with an empty head. It is polled from the next round, as fds
                // was built before it came.
                connections[client];
            } else if (errno == EMFILE || errno == ENFILE) {
                listenerResting = true;
            }
        }
        // Goes over fds and not the map, so that a finished connection can be erased on the way. A
        // hang-up or error counts as well, since recv then reports it.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            const int fd = fds[i].fd;
            std::string& head = connections[fd];
            char buffer[4096];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            bool done = n <= 0;
            if (n > 0) {
                head.append(buffer, static_cast<std::size_t>(n));
                // Searches all that has come so far, so a blank line split between two reads is
                // found. What follows the head is not looked at.
                if (head.find("\r\n\r\n") != std::string::npos) {
                    WriteAll(fd, Respond(m_root, head));
                    // Refusals such as 404 count too, but not the 431 below. Counted before the
                    // connection closes, so a client that has read to the end finds its request
                    // included.
                    ++m_requests;
                    done = true;
                } else if (head.size() > MaxHead) {
                    WriteAll(fd, "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                 "Content-Length: 0\r\nConnection: close\r\n\r\n");
                    done = true;
                }
            }
            if (done) {
                shutdown(fd, SHUT_WR);
                close(fd);
                connections.erase(fd);
            }
        }
    }
    // Connections still open when the loop ends have no other owner.
    for (const auto& [fd, head] : connections)
        close(fd);
}
