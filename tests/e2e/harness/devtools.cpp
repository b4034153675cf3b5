// The DevTools pipe: starting chromium with it, framing messages, matching answers to commands.
#include "devtools.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Quiet and the same on every run: no GPU, no first-run pages or extensions, no scroll bars in
// the screenshots, sRGB so that colours are read back as painted.
const std::vector<std::string> BrowserFlags = {
    "--headless=new",
    "--no-sandbox",
    "--remote-debugging-pipe",
    "--force-color-profile=srgb",
    "--disable-gpu",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-extensions",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--hide-scrollbars",
    "--mute-audio",
    "--disable-renderer-backgrounding",
    "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows",
    "--window-size=800,600",
};

} // namespace

// Returns only once the browser has answered a first command, so a constructed object can take
// commands at once.
TChromium::TChromium(const std::filesystem::path& logFile)
{
    // A browser gone makes a write to its pipe fail with EPIPE, said as an error, rather than
    // end the test program with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    std::string profile =
        (std::filesystem::temp_directory_path() / "form1-chromium-XXXXXX").string();
    // mkdtemp puts the real name over the XXXXXX in place, which is why the path is a string of
    // its own that can be written to. A failure here comes before there is anything to clean up.
    if (!mkdtemp(profile.data()))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    m_profile = profile;
    // -1 marks an end that is not open or has been closed already, so the cleanup below closes
    // each descriptor at most once.
    int commands[2]{-1, -1}, replies[2]{-1, -1};
    try {
        if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        std::vector<std::string> argv{"chromium", "--user-data-dir=" + profile};
        argv.insert(argv.end(), BrowserFlags.begin(), BrowserFlags.end());
        argv.push_back("about:blank");
        // The browser reads commands at its descriptor 3 and writes replies at 4. O_CLOEXEC above
        // keeps this process's own ends from being inherited.
        m_process =
            TChildProcess(argv, {{}, logFile.string(), {}}, {{3, commands[0]}, {4, replies[1]}});
        // The browser's ends must not stay open here: with a copy of the reply end left, a read
        // would never see the end of the pipe after the browser has gone, nor would a write give
        // EPIPE with a copy of the command end.
        close(commands[0]);
        close(replies[1]);
        commands[0] = replies[1] = -1;
        m_toBrowser = commands[1];
        m_fromBrowser = replies[0];
        // Twice the usual wait, since this answer also includes the browser's start.
        Call("Browser.getVersion", json::object(), {}, 60s);
    } catch (...) {
        // No destructor runs for a browser that never answered: it goes here, with its profile.
        m_process.Stop(SIGKILL, 5s);
        for (int fd : {commands[0], commands[1], replies[0], replies[1]})
            if (fd >= 0)
                close(fd);
        std::error_code ignored;
        std::filesystem::remove_all(m_profile, ignored);
        throw;
    }
}

TChromium::~TChromium()
{
    try {
        if (m_process.Running()) {
            // Sent without waiting for the answer: what counts is that the process ends, and Stop
            // below follows whether it does or an exception cuts this short.
            Send("Browser.close");
            m_process.Wait(10s);
        }
    } catch (...) {
    }
    m_process.Stop(SIGKILL, 5s);
    close(m_toBrowser);
    close(m_fromBrowser);
    std::error_code ignored;
    // Removed only after the process has been stopped, as a running browser could still write
    // files there.
    std::filesystem::remove_all(m_profile, ignored);
}

// The returned id is what Answer looks for.
int TChromium::Send(const std::string& method, const json& params, const std::string& session)
{
    const int id = m_nextId++;
    json message{{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty())
        message["sessionId"] = session;
    std::string text = message.dump();
    // The NUL ends the message. JSON text escapes control characters, so none can occur inside it.
    text.push_back('\0');
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = write(m_toBrowser, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw TDevToolsError("the browser's pipe is closed: " +
                                 std::string(std::strerror(errno)));
        // A pipe may take only part of a long message; the loop goes on with what is left.
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return id;
}

// Looks among the stored answers before reading, since this one may have come in while another id
// was awaited. Answers can therefore be collected in any order.
json TChromium::Answer(int id, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto found = m_answers.find(id);
        if (found != m_answers.end()) {
            json answer = std::move(found->second);
            // An answer is handed out once; asking again for the same id would wait until the
            // timeout.
            m_answers.erase(found);
            if (answer.contains("error"))
                throw TDevToolsError("the browser answered " + answer["error"].dump());
            return answer.value("result", json::object());
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // ReadOne is also true for an event or another command's answer, so the time left is
        // worked out anew each round and such traffic cannot extend the deadline.
        if (left <= 0ms || !ReadOne(left))
            throw TDevToolsError("no answer to command " + std::to_string(id) + " within " +
                                 std::to_string(timeout.count()) + " ms");
    }
}

json TChromium::Call(const std::string& method, const json& params, const std::string& session,
                     std::chrono::milliseconds timeout)
{
    const int id = Send(method, params, session);
    try {
        return Answer(id, timeout);
    } catch (const TDevToolsError& e) {
        // The answer names only an id or an error, so the method is put in front to show which
        // command failed.
        throw TDevToolsError(method + ": " + e.what());
    }
}

void TChromium::Pump()
{
    // Stops when no whole message is left; the start of an unfinished one stays in m_buffer for
    // the next read.
    while (ReadOne(0ms)) {
    }
}

bool TChromium::ReadOne(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // One read can bring several messages, or part of one. Those already buffered are taken
        // first, one per call, before the pipe is polled.
        const std::size_t end = m_buffer.find('\0');
        if (end != std::string::npos) {
            // With exceptions turned off, text that is not JSON comes back as discarded and is
            // skipped.
            json message = json::parse(m_buffer.substr(0, end), nullptr, false);
            m_buffer.erase(0, end + 1);
            if (message.is_discarded())
                continue;
            // Only answers carry an id; a message without one is an event. The observer runs
            // inside this call, so also in the middle of an Answer.
            if (message.contains("id")) {
                const int id = message["id"].get<int>();
                m_answers[id] = std::move(message);
            } else {
                if (Observer)
                    Observer(message);
            }
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{m_fromBrowser, POLLIN, 0};
        // Kept at zero or above, because poll takes a negative timeout as no limit. With zero it
        // still reports data that is already there.
        const int ready = poll(&fd, 1, static_cast<int>(std::max(left, 0ms).count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = read(m_fromBrowser, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw TDevToolsError("the browser closed its pipe");
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
}
