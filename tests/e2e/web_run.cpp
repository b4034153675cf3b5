// The browser's TForm1Run: a page session over the DevTools pipe, the mouse as the browser's own
// input, screenshots decoded from PNG, the page's console kept as the program's output.
#include "web_run.h"

#include "harness/desktop.h"
#include "harness/testlog.h"

#include "platform/raster/raster.h"

#include <png.h>

#include <cmath>
#include <stdexcept>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::vector<unsigned char> Base64Decoded(const std::string& text)
{
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    unsigned value = 0;
    int bits = 0;
    for (const char c : text) {
        int digit;
        if (c >= 'A' && c <= 'Z')
            digit = c - 'A';
        else if (c >= 'a' && c <= 'z')
            digit = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            digit = c - '0' + 52;
        else if (c == '+')
            digit = 62;
        else if (c == '/')
            digit = 63;
        else
            continue;
        value = (value << 6) | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

TImage DecodedPng(const std::vector<unsigned char>& data)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size()))
        throw std::runtime_error(std::string("a screenshot libpng cannot read: ") + png.message);
    png.format = PNG_FORMAT_RGBA; // 0xAABBGGRR read as a little-endian word
    TImage image{static_cast<int>(png.width), static_cast<int>(png.height), {}};
    image.Pixels.resize(static_cast<std::size_t>(png.width) * png.height);
    if (!png_image_finish_read(&png, nullptr, image.Pixels.data(), 0, nullptr))
        throw std::runtime_error(std::string("a screenshot libpng cannot read: ") + png.message);
    for (std::uint32_t& pixel : image.Pixels)
        pixel &= 0xFFFFFF;
    return image;
}

// The `buttons` bit of each, as in the DOM's MouseEvent.buttons.
int ButtonBit(TButton button)
{
    switch (button) {
    case TButton::Left:
        return 1;
    case TButton::Right:
        return 2;
    case TButton::Middle:
        return 4;
    case TButton::Back:
        return 8;
    default:
        return 16;
    }
}

std::string ConsoleText(const json& args)
{
    std::string text;
    for (const json& arg : args) {
        if (!text.empty())
            text += ' ';
        if (arg.contains("value"))
            text +=
                arg["value"].is_string() ? arg["value"].get<std::string>() : arg["value"].dump();
        else
            text += arg.value("description", arg.value("type", std::string("?")));
    }
    return text;
}

} // namespace

TWebRun::TWebRun(const std::filesystem::path& logDir, const std::string& name,
                 const std::filesystem::path& pageDir, const std::string& page, double scale)
    : TForm1Run(logDir), m_page(page), m_scale(scale)
{
    std::filesystem::create_directories(logDir);
    m_server = std::make_unique<THttpServer>(pageDir);
    m_browser = std::make_unique<TChromium>(logDir / (name + "-chromium.log"));
    m_browser->Observer = [this](const json& event) { Observe(event); };
    const std::string target =
        m_browser->Call("Target.createTarget", {{"url", "about:blank"}})["targetId"];
    m_session = m_browser->Call("Target.attachToTarget",
                                {{"targetId", target}, {"flatten", true}})["sessionId"];
    for (const char* domain : {"Runtime.enable", "Page.enable", "Log.enable", "DOM.enable"})
        Call(domain);
    SetScale(scale);
    m_url = m_server->Url(page);
    const json navigated = Call("Page.navigate", {{"url", m_url}});
    if (navigated.contains("errorText"))
        throw std::runtime_error("the browser could not open " + m_url + ": " +
                                 navigated["errorText"].get<std::string>());
    if (!WaitForPageState("running", 60s))
        throw std::runtime_error(m_url + " did not say it runs within 60 s (its state: \"" +
                                 PageState() + "\"); its console:\n" + ProgramLog());
    const json rect =
        Evaluate("(() => { const r = document.getElementById('form1')"
                 ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()");
    m_canvas = {rect[0].get<int>(), rect[1].get<int>(), rect[2].get<int>(), rect[3].get<int>()};
}

TWebRun::~TWebRun()
{
    try {
        m_browser->Pump();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the browser's pipe: " << e.what();
    }
    std::string errors;
    for (const std::string& line : m_errors)
        errors += "\n" + line;
    EXPECT_EQ(errors, "") << "the page's console had errors";
}

json TWebRun::Call(const std::string& method, const json& params)
{
    return m_browser->Call(method, params, m_session);
}

json TWebRun::Evaluate(const std::string& expression)
{
    const json result = Call("Runtime.evaluate", {{"expression", expression},
                                                  {"returnByValue", true},
                                                  {"awaitPromise", true},
                                                  {"userGesture", false}});
    if (result.contains("exceptionDetails"))
        throw std::runtime_error("the page threw on " + expression + ": " +
                                 result["exceptionDetails"].dump());
    return result["result"].value("value", json());
}

std::string TWebRun::PageState()
{
    // While a navigation replaces the document there may be no root element for a moment.
    const json state =
        Evaluate("(document.documentElement && document.documentElement.dataset.form1) || ''");
    return state.is_string() ? state.get<std::string>() : std::string();
}

bool TWebRun::WaitForPageState(const std::string& state, std::chrono::milliseconds timeout)
{
    // A script run while a navigation swaps the page's context may be refused: asked again.
    return PollUntil(
        [&] {
            try {
                return PageState() == state;
            } catch (const TDevToolsError&) {
                return false;
            }
        },
        timeout, 10ms);
}

void TWebRun::SetScale(double scale)
{
    m_scale = scale;
    Call("Emulation.setDeviceMetricsOverride", {{"width", WebViewportWidth},
                                                {"height", WebViewportHeight},
                                                {"deviceScaleFactor", scale},
                                                {"mobile", false}});
}

TImage TWebRun::Screenshot(const TScreenRect& rect)
{
    const json shot = Call("Page.captureScreenshot", {{"format", "png"},
                                                      {"clip",
                                                       {{"x", rect.X},
                                                        {"y", rect.Y},
                                                        {"width", rect.Width},
                                                        {"height", rect.Height},
                                                        {"scale", 1}}}});
    return DecodedPng(Base64Decoded(shot["data"].get<std::string>()));
}

std::string TWebRun::ProgramLog() const
{
    std::string log;
    for (const std::string& line : m_log)
        log += line + "\n";
    return log;
}

void TWebRun::Observe(const json& event)
{
    const std::string method = event.value("method", "");
    const json& params = event.contains("params") ? event["params"] : json::object();
    if (method == "Runtime.consoleAPICalled") {
        const std::string type = params.value("type", "log");
        const std::string line = type + ": " + ConsoleText(params.value("args", json::array()));
        m_log.push_back(line);
        // The failing build reports its failure on standard error, as natively.
        const bool reported = m_page.starts_with(FailingHandlerPage) &&
                              line.starts_with("error: A deliberate failure of the ");
        if ((type == "error" || type == "assert") && !reported)
            m_errors.push_back(line);
    } else if (method == "Runtime.exceptionThrown") {
        const json& details = params["exceptionDetails"];
        std::string line = "exception: " + details.value("text", "");
        if (details.contains("exception"))
            line += " " + details["exception"].value("description", "");
        m_log.push_back(line);
        m_errors.push_back(line);
    } else if (method == "Page.javascriptDialogOpening") {
        // The program has a box of its own; a script's alert would stop the page until answered.
        const std::string line = "browser: the page opened a " + params.value("type", "") +
                                 " dialog: " + params.value("message", "");
        m_log.push_back(line);
        m_errors.push_back(line);
        m_browser->Send("Page.handleJavaScriptDialog", {{"accept", false}}, m_session);
    } else if (method == "Log.entryAdded") {
        const json& entry = params["entry"];
        if (entry.value("level", "") == "error") {
            const std::string line =
                "browser: " + entry.value("text", "") + " " + entry.value("url", "");
            m_log.push_back(line);
            m_errors.push_back(line);
        }
    }
}

int TWebRun::SendMouse(const std::string& type, const std::string& button, int clickCount)
{
    return m_browser->Send("Input.dispatchMouseEvent",
                           {{"type", type},
                            {"x", m_x},
                            {"y", m_y},
                            {"button", button},
                            {"buttons", m_buttons},
                            {"clickCount", clickCount}},
                           m_session);
}

void TWebRun::Mouse(const std::string& type, const std::string& button, int clickCount)
{
    m_browser->Answer(SendMouse(type, button, clickCount));
}

void TWebRun::MoveTo(int x, int y)
{
    m_x = x;
    m_y = y;
    // A move with a button held names it, or chromium takes the button for released.
    Mouse("mouseMoved", "none", 0);
}

void TWebRun::Press(TButton button)
{
    m_buttons |= ButtonBit(button);
    Mouse("mousePressed", Name(button), 1);
}

void TWebRun::Release(TButton button)
{
    m_buttons &= ~ButtonBit(button);
    Mouse("mouseReleased", Name(button), 1);
}

// Sent in batches without waiting for each answer, as fast as the browser takes them; a batch
// stays well inside what the pipes hold.
void TWebRun::Click(TButton button, int count)
{
    constexpr int Batch = 32;
    for (int done = 0; done < count;) {
        std::vector<int> ids;
        for (int i = 0; i < Batch && done < count; ++i, ++done) {
            const int clickCount = done % 3 + 1;
            m_buttons |= ButtonBit(button);
            ids.push_back(SendMouse("mousePressed", Name(button), clickCount));
            m_buttons &= ~ButtonBit(button);
            ids.push_back(SendMouse("mouseReleased", Name(button), clickCount));
        }
        for (const int id : ids)
            m_browser->Answer(id);
    }
}

void TWebRun::Wheel(bool vertical, int steps)
{
    m_browser->Call("Input.dispatchMouseEvent",
                    {{"type", "mouseWheel"},
                     {"x", m_x},
                     {"y", m_y},
                     {"button", "none"},
                     {"buttons", m_buttons},
                     {"deltaX", vertical ? 0 : 120 * steps},
                     {"deltaY", vertical ? 120 * steps : 0}},
                    m_session);
}

void TWebRun::TypeKey(TKey key)
{
    struct TKeyCodes {
        const char* Key;
        const char* Code;
        int VirtualKey;
        const char* Text;
    };
    const TKeyCodes codes = key == TKey::A        ? TKeyCodes{"a", "KeyA", 65, "a"}
                            : key == TKey::Enter  ? TKeyCodes{"Enter", "Enter", 13, "\r"}
                            : key == TKey::Escape ? TKeyCodes{"Escape", "Escape", 27, ""}
                                                  : TKeyCodes{"Tab", "Tab", 9, ""};
    json down{{"type", *codes.Text ? "keyDown" : "rawKeyDown"},
              {"key", codes.Key},
              {"code", codes.Code},
              {"windowsVirtualKeyCode", codes.VirtualKey},
              {"nativeVirtualKeyCode", codes.VirtualKey}};
    if (*codes.Text)
        down["text"] = codes.Text;
    Call("Input.dispatchKeyEvent", down);
    json up = down;
    up["type"] = "keyUp";
    up.erase("text");
    Call("Input.dispatchKeyEvent", up);
}

std::uint32_t TWebRun::ButtonFace() const
{
    return DefaultSystemColors()[15];
}

// A page has no window of its own to close: its tab closing ends the program with no code.
std::string TWebRun::Close()
{
    return "a page has no window to close";
}

void TWebRun::RequestClose()
{
    ADD_FAILURE() << "a page has no window that a close request could reach";
}

bool TWebRun::WindowShown()
{
    return PageState() == "running";
}

// Every input command is answered once the page took the event; a script run after them runs
// after their handlers, and a frame after it shows what they painted.
void TWebRun::Flush()
{
    Evaluate("new Promise(done => requestAnimationFrame(() => done(0)))");
}

std::string TWebRun::Ended(std::chrono::milliseconds timeout)
{
    std::string state;
    PollUntil(
        [&] {
            state = PageState();
            return state.starts_with("exited:");
        },
        timeout, 10ms);
    if (state.starts_with("exited:"))
        return "exit code " + state.substr(7);
    return "still running " + std::to_string(timeout.count()) + " ms later";
}

std::optional<TBoxView> TWebRun::FindBox()
{
    const json box = Evaluate(R"((() => {
        const box = document.getElementById('form1-box');
        if (!box || !box.open) return null;
        const r = box.getBoundingClientRect(), s = getComputedStyle(box);
        const px = name => parseFloat(s[name]) || 0;
        const left = r.x + px('borderLeftWidth') + px('paddingLeft');
        const top = r.y + px('borderTopWidth') + px('paddingTop');
        const right = r.right - px('borderRightWidth') - px('paddingRight');
        const bottom = r.bottom - px('borderBottomWidth') - px('paddingBottom');
        return [left, top, right - left, bottom - top];
    })())");
    if (box.is_null())
        return std::nullopt;
    return TBoxView{2,
                    {static_cast<int>(box[0].get<double>()), static_cast<int>(box[1].get<double>()),
                     static_cast<int>(box[2].get<double>()),
                     static_cast<int>(box[3].get<double>())}};
}

// A dialog's close request: what Escape or the system's back gesture asks of it.
void TWebRun::CloseBox(const TBoxView&)
{
    Evaluate("document.getElementById('form1-box').requestClose(), 0");
}

// A user cannot drag the page's box; it stands where the page put it. What the check needs of a
// moved box is that the small button is clear of it, for a click there while the box is up.
bool TWebRun::MoveBoxToCorner(const TBoxView& box)
{
    const TScreenRect& b = box.Client;
    const int x = m_canvas.X + SmallX, y = m_canvas.Y + SmallY;
    return !(x >= b.X - 20 && x < b.X + b.Width + 20 && y >= b.Y - 20 && y < b.Y + b.Height + 20);
}

// A modal dialog of the page with OK focused, titled after the program, the failure in its text,
// OK and Cancel 80x25, 8 apart, 12 in from its content's right and bottom edges (the page may
// centre the box on half a pixel, so the buttons are measured from its edges).
void TWebRun::CheckBoxShown(const TBoxView&)
{
    const json shown = Evaluate(R"((() => {
        const box = document.getElementById('form1-box');
        const r = box.getBoundingClientRect(), s = getComputedStyle(box);
        const right = r.right - parseFloat(s.borderRightWidth) - parseFloat(s.paddingRight);
        const bottom = r.bottom - parseFloat(s.borderBottomWidth) - parseFloat(s.paddingBottom);
        const buttons = [...box.querySelectorAll('button')].filter(b => !b.hidden).map(b => {
            const q = b.getBoundingClientRect();
            return [b.textContent.trim(), right - q.right, bottom - q.bottom, q.width, q.height];
        });
        return {modal: box.matches(':modal'), text: box.innerText,
                focused: document.activeElement ? document.activeElement.textContent.trim() : '',
                buttons};
    })())");
    EXPECT_TRUE(shown["modal"].get<bool>()) << "the box is no modal dialog";
    const std::string text = shown["text"];
    const std::string failure = "A deliberate failure of the release handler at (" +
                                std::to_string(BigX) + ", " + std::to_string(BigY) +
                                ") on the large toggle";
    EXPECT_NE(text.find(failure), std::string::npos) << "the box says: " << text;
    EXPECT_NE(text.find(m_page.substr(0, m_page.find('.'))), std::string::npos)
        << "the box is not titled after the program: " << text;
    EXPECT_EQ(shown["focused"], "OK");
    // Each button: its gap to the content's right and bottom edges, its width and height.
    EXPECT_EQ(shown["buttons"], json::parse(R"([["OK", 100, 12, 80, 25],
                                               ["Cancel", 12, 12, 80, 25]])"));
}
