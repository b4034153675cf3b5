// The page in headless chromium: the web driver's TForm1Run. The page is served by the harness's
// own HTTP server from 127.0.0.1; input goes in as the browser's own mouse and key events over the
// DevTools protocol, pixels come back as screenshots of the canvas, and the program's state as the
// page says it on its root element.
#pragma once

#include "form1_run.h"
#include "harness/devtools.h"
#include "harness/httpserver.h"

#include <filesystem>
#include <string>
#include <vector>

// The browser's window, in CSS pixels: room around the canvas for presses and releases outside
// it, all inside the viewport.
constexpr int WebViewportWidth = 800;
constexpr int WebViewportHeight = 600;

// The page of the test build whose release handler fails.
constexpr const char* FailingHandlerPage = "form1_failing_handler.html";

// A page of the web build: the program (index.html) or its failing-handler test build. Dropping
// it fails the running check when the page wrote an error to its console on the way.
class TWebRun : public TForm1Run {
public:
    // Serves `pageDir`, opens `page` at device scale `scale` and waits until it runs; throws
    // std::runtime_error when it does not come up.
    TWebRun(const std::filesystem::path& logDir, const std::string& name,
            const std::filesystem::path& pageDir, const std::string& page, double scale = 1);
    ~TWebRun() override;

    // A command to the page; its result.
    nlohmann::json Call(const std::string& method,
                        const nlohmann::json& params = nlohmann::json::object());
    // The value of a JavaScript expression in the page, promises awaited; throws on an exception.
    nlohmann::json Evaluate(const std::string& expression);
    // document.documentElement.dataset.form1: "running", "exited:<code>", or empty.
    std::string PageState();
    // Waits for PageState to become `state`; false when it did not within `timeout`.
    bool WaitForPageState(const std::string& state, std::chrono::milliseconds timeout);
    // The device scale the page is shown at; the change reaches it as a real one would.
    void SetScale(double scale);
    double Scale() const { return m_scale; }
    // The device pixels of a rectangle of the viewport, in CSS pixels.
    TImage Screenshot(const TScreenRect& rect);
    // What the page wrote to its console, "<type>: <text>" a line; and the errors among it
    // (console.error, exceptions, the browser's own error entries such as failed loads).
    std::string ProgramLog() const override;
    const std::vector<std::string>& Errors() const { return m_errors; }
    // The address the page was opened at.
    const std::string& Url() const { return m_url; }
    int MouseButtons() const { return m_buttons; }

    void MoveTo(int x, int y) override;
    void Press(TButton button) override;
    void Release(TButton button) override;
    void Click(TButton button, int count = 1) override;
    void Wheel(bool vertical, int steps) override;
    void TypeKey(TKey key) override;

    // The canvas is the program's window: its place in the viewport.
    TScreenRect ClientArea() const override { return m_canvas; }
    TScreenRect Outer() const override { return m_canvas; }
    TImage GrabClient() override { return Screenshot(m_canvas); }
    std::uint32_t ButtonFace() const override;

    std::string Close() override;
    void RequestClose() override;
    bool WindowShown() override;
    // The browser: the program lives in its page, not in a process of its own.
    TChildProcess& Program() override { return m_browser->Process(); }
    unsigned long WindowId() const override { return 1; }
    void Flush() override;
    std::vector<std::string> DesktopEnvironment() const override { return {}; }
    bool KnowsItsPlace() const override { return true; }
    std::string Ended(std::chrono::milliseconds timeout) override;
    bool Running() override { return PageState() == "running"; }

    // The page's modal box, <dialog id="form1-box">, while it is open: its content box.
    std::optional<TBoxView> FindBox() override;
    void CloseBox(const TBoxView& box) override;
    bool MoveBoxToCorner(const TBoxView& box) override;
    void CheckBoxShown(const TBoxView& box) override;

private:
    void Mouse(const std::string& type, const std::string& button, int clickCount);
    int SendMouse(const std::string& type, const std::string& button, int clickCount);
    void Observe(const nlohmann::json& event);

    std::unique_ptr<THttpServer> m_server;
    std::unique_ptr<TChromium> m_browser;
    std::string m_session;
    std::string m_page;
    std::string m_url;
    double m_scale{1};
    TScreenRect m_canvas{0, 0, Form1ClientWidth, Form1ClientHeight};
    int m_x{0}, m_y{0};
    int m_buttons{0};
    std::vector<std::string> m_log;
    std::vector<std::string> m_errors;
};
