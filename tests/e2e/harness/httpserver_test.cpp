// The browser tests' file server: what a request target may reach, the types it answers with,
// and its answers over a real connection.
#include "harness/httpserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A directory to serve, "page", with a file next to it that must stay out of reach, so that a
// target leading outside would find something real.
class HttpServer : public testing::Test {
protected:
    void SetUp() override
    {
        std::string dir = (std::filesystem::temp_directory_path() / "form1-http-XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        m_top = dir;
        Root = m_top / "page";
        std::filesystem::create_directories(Root / "sub");
        // Each file holds its own path as its content, so the body of an answer tells which file
        // was served.
        for (const char* file : {"page/index.html", "page/form1.js", "page/form1.wasm",
                                 "page/sub/index.html", "page/a b.png", "secret.txt"})
            std::ofstream(m_top / file) << file;
        // Three links: to a file outside, to the directory above, and to a file inside. Only the
        // last may be followed.
        std::filesystem::create_symlink(m_top / "secret.txt", Root / "out.txt");
        std::filesystem::create_directory_symlink(m_top, Root / "up");
        std::filesystem::create_symlink(Root / "form1.js", Root / "alias.js");
    }
    // remove_all deletes links themselves and does not follow them, so the link back up to m_top
    // does no harm.
    void TearDown() override { std::filesystem::remove_all(m_top); }

    std::filesystem::path Root;

private:
    std::filesystem::path m_top;
};

TEST_F(HttpServer, ServesOnlyRegularFilesInsideItsDirectory)
{
    struct TCase {
        const char* Target;
        const char* File; // under the root; nullptr: refused
    };
    // Covers plain and escaped forms alike, since the checks must hold after decoding: "/%2e%2e/"
    // has to fare like "/../", and "%5c" like a backslash.
    for (const TCase& c : std::initializer_list<TCase>{
             {"/", "index.html"},
             {"/index.html?v=1#top", "index.html"},
             {"/form1.wasm", "form1.wasm"},
             {"/sub/", "sub/index.html"},
             {"/a%20b.png", "a b.png"},
             {"/alias.js", "form1.js"}, // a link that stays inside
             {"/../secret.txt", nullptr},
             {"/%2e%2e/secret.txt", nullptr},
             {"/sub/../index.html", nullptr},
             {"/./index.html", nullptr},
             {"/out.txt", nullptr},       // a link to a file outside
             {"/up/secret.txt", nullptr}, // through a link to a directory outside
             {"/sub", nullptr},           // a directory
             {"/missing.js", nullptr},
             {"index.html", nullptr},
             {"/index.html%00.js", nullptr},
             {"/bad%2", nullptr},
             {"//etc/passwd", nullptr},
             {"/..%5csecret.txt", nullptr},
         }) {
        // Names the target in a failure, as all cases share the same two checks.
        SCOPED_TRACE(c.Target);
        const auto file = ServedFile(Root, c.Target);
        // ServedFile returns a path with its links resolved, so the expected one is resolved too;
        // the temporary directory may itself lie behind a link.
        if (c.File)
            EXPECT_EQ(file, std::filesystem::canonical(Root / c.File));
        else
            EXPECT_EQ(file, std::nullopt);
    }
}

TEST(HttpServerTypes, NamesWhatABrowserNeeds)
{
    EXPECT_EQ(ContentType("a/form1.wasm"), "application/wasm");
    // The extension's case must not matter.
    EXPECT_EQ(ContentType("index.HTML"), "text/html; charset=utf-8");
    EXPECT_EQ(ContentType("form1.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(ContentType("favicon.ico"), "image/x-icon");
    EXPECT_EQ(ContentType("data.bin"), "application/octet-stream");
    // No extension at all falls back to the same type as an unknown one.
    EXPECT_EQ(ContentType("Makefile"), "application/octet-stream");
}

// One request on a new connection; the whole answer.
std::string Fetch(int port, const std::string& request)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The text returned on failure starts with no HTTP status line, so the caller's check fails
    // and shows the reason.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return "no connection";
    }
    // A server that kept the connection open would fail the check rather than hang it.
    const timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    [[maybe_unused]] const ssize_t sent = send(fd, request.data(), request.size(), 0);
    std::string answer;
    char buffer[4096];
    // Reads until the server closes the connection, which it does after each answer, so no length
    // has to be parsed.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return answer;
}

TEST_F(HttpServer, AnswersGetOnLoopbackAndRefusesTheRest)
{
    THttpServer server(Root);
    ASSERT_GT(server.Port(), 0);
    EXPECT_EQ(server.Url("index.html"),
              "http://127.0.0.1:" + std::to_string(server.Port()) + "/index.html");
    // A connection that sends nothing holds up no other.
    const int idle = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.Port()));
    // Stays open and silent during the requests below. The server polls all its connections
    // together, so it must not get stuck waiting for this one.
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const std::string wasm =
        Fetch(server.Port(), "GET /form1.wasm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(wasm.starts_with("HTTP/1.1 200 OK\r\n")) << wasm;
    EXPECT_NE(wasm.find("\r\nContent-Type: application/wasm\r\n"), std::string::npos) << wasm;
    // The body is the file's path, "page/form1.wasm": 5 characters up to the slash and 10 after
    // it.
    EXPECT_NE(wasm.find("\r\nContent-Length: 15\r\n"), std::string::npos) << wasm;
    EXPECT_TRUE(wasm.ends_with("\r\n\r\npage/form1.wasm")) << wasm;
    // The target goes out exactly as written. A browser would resolve the ".." itself, and the
    // server would never see it.
    EXPECT_TRUE(
        Fetch(server.Port(), "GET /../secret.txt HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404 "));
    EXPECT_TRUE(Fetch(server.Port(), "POST /index.html HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                    .starts_with("HTTP/1.1 405 "));
    // The line has no space, so no method or target can be told apart.
    EXPECT_TRUE(Fetch(server.Port(), "nonsense\r\n\r\n").starts_with("HTTP/1.1 400 "));
    // One each for the 200, 404, 405 and 400; the idle connection sent no request and is not
    // counted. The number is settled by now, as Fetch read each answer to the close and the server
    // counts before closing.
    EXPECT_EQ(server.Requests(), 4);
    close(idle);
}

} // namespace
