// A static HTTP/1.1 server on 127.0.0.1 for the browser tests: GET of the files under one
// directory, nothing outside it, each answer with the Content-Type a browser needs.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

// The file a request target names under `root`: the query dropped, %XX decoded, "/" read as
// /index.html; nothing when the target is not an absolute path, has a "." or ".." segment or a
// NUL, or when the file, its links followed, lies outside `root` or is not a regular file.
std::optional<std::filesystem::path> ServedFile(const std::filesystem::path& root,
                                                std::string_view target);

// The Content-Type of a served file by its extension; application/octet-stream when unknown.
std::string_view ContentType(const std::filesystem::path& file);

class THttpServer {
public:
    // Listens on 127.0.0.1 at a port of the kernel's choice and serves `root` from a thread of
    // its own until destroyed. Throws std::runtime_error when it cannot listen.
    explicit THttpServer(std::filesystem::path root);
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>/<path>".
    std::string Url(std::string_view path = {}) const;
    // How many requests were answered, for a check that the browser asked this server.
    int Requests() const { return m_requests; }

private:
    void Serve();

    std::filesystem::path m_root;
    int m_listener{-1};
    int m_wake[2]{-1, -1};
    int m_port{0};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};
