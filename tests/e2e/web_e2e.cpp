// The web build in headless chromium: the common cases on the page, and what only a browser has:
// the page's title and canvas, its device pixels at scale 1 and 2 and after a live change, the
// pointer captured by a press, the chorded release, the wheel, the extra buttons and the context
// menu leaving the page as it was, and the widgets' proxies as assistive technology sees them.
#include "web_run.h"

#include "harness/desktop.h"
#include "harness/options.h"
#include "harness/testlog.h"

#include <cstdio>
#include <cstdlib>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

struct TConfig {
    std::filesystem::path PageDir; // the built page and its test builds
    TTestBuilds Builds;
    std::filesystem::path LogDir{"."};
} Config;

std::unique_ptr<TWebRun> StartPage(const std::string& name, const std::string& page = "index.html",
                                   double scale = 1)
{
    return std::make_unique<TWebRun>(Config.LogDir, name, Config.PageDir, page, scale);
}

TWebRun& WebRun(TForm1Run& run)
{
    return static_cast<TWebRun&>(run);
}

// The widgets' rectangles in the canvas.
constexpr TScreenRect BigRect{100, 100, 200, 50};
constexpr TScreenRect SmallRect{160, 120, 50, 20};

// One page for each group of the page's own checks, each starting from the state the last left.
class Form1Page : public Form1Window {
protected:
    static void SetUpTestSuite()
    {
        StartSuiteProgram([] { return StartPage("Form1Page"); });
    }
    TWebRun& Page() { return WebRun(Run()); }
};

TEST_F(Form1Page, IsTitledForm1WithA400By300CanvasAtTheTopLeftAndNothingElseToSee)
{
    EXPECT_EQ(Page().Evaluate("document.title"), "Form1");
    EXPECT_EQ(Page().ClientArea(), (TScreenRect{0, 0, Form1ClientWidth, Form1ClientHeight}));
    const json canvas = Page().Evaluate(
        "(() => { const c = document.getElementById('form1'); return [c.width, c.height]; })()");
    EXPECT_EQ(canvas, json::array({Form1ClientWidth, Form1ClientHeight}));
    EXPECT_EQ(Page().Settle(30s), "");
    // The rest of the viewport is the page's background; nothing of the program lies there.
    const TImage background{50, 50, std::vector<std::uint32_t>(50 * 50, 0xF0F0F0)};
    EXPECT_EQ(Page().Screenshot({Form1ClientWidth, 0, 50, 50}), background);
    EXPECT_EQ(Page().Screenshot({0, Form1ClientHeight, 50, 50}), background);
}

// A press on the canvas captures the pointer: dragged off the canvas and released there, the
// release reaches the program at coordinates outside both buttons and flips nothing; no text is
// selected on the way, and the page does not move.
TEST_F(Form1Page, APressCapturesThePointerAndTheReleaseOutsideTheCanvasFlipsNothing)
{
    for (const TButton button : {TButton::Left, TButton::Middle, TButton::Right}) {
        SCOPED_TRACE(std::string(Name(button)) + " button");
        Page().MoveToClient(SmallX, SmallY);
        Page().Press(button);
        Page().MoveTo(WebViewportWidth - 100, WebViewportHeight - 100);
        Page().MoveTo(WebViewportWidth - 50, 50);
        Page().Release(button);
        EXPECT_EQ(Page().SettleAfterSentinel(), "");
        EXPECT_EQ(Page().Evaluate("String(getSelection())"), "");
    }
    // Dragged off the canvas and back onto the big button, the release flips it.
    Page().MoveToClient(SmallX, SmallY);
    Page().Press(TButton::Left);
    Page().MoveTo(WebViewportWidth - 100, WebViewportHeight - 100);
    Page().MoveToClient(BigX, BigY);
    Page().Release(TButton::Left);
    Page().Expect(THit::Big);
    EXPECT_EQ(Page().SettleAfterSentinel(), "");
    EXPECT_EQ(Page().Evaluate("[scrollX, scrollY]"), json::array({0, 0}));
}

// The second button released while the first is held fires no pointerup; it is a release all
// the same, and so is the first one's after it.
TEST_F(Form1Page, EachButtonOfAChordFlipsWhatLiesUnderItsRelease)
{
    Page().MoveToClient(SmallX, SmallY);
    Page().Press(TButton::Left);
    Page().MoveToClient(BigX, BigY);
    Page().Press(TButton::Right);
    Page().Release(TButton::Right);
    Page().Expect(THit::Big);
    Page().MoveToClient(SmallX, SmallY);
    Page().Release(TButton::Left);
    Page().Expect(THit::Small);
    EXPECT_EQ(Page().SettleAfterSentinel(), "");

    Page().MoveToClient(BigX, BigY);
    Page().Press(TButton::Middle);
    Page().Press(TButton::Left);
    Page().Release(TButton::Left);
    Page().Release(TButton::Middle);
    Page().Expect(THit::Big);
    Page().Expect(THit::Big);
    EXPECT_EQ(Page().SettleAfterSentinel(), "");
}

// A page taller and wider than the viewport, free to scroll, with an entry before and after it in
// its history: the wheel over the canvas does not scroll it, the extra buttons do not go back or
// forward, and the right button opens no context menu.
TEST_F(Form1Page, TheWheelAndTheExtraButtonsLeaveThePageWhereItIsAndNoContextMenuOpens)
{
    Page().Evaluate(R"((async () => {
        const tall = document.createElement('div');
        tall.id = 'form1-tall';
        tall.style.cssText = 'position:absolute;left:0;top:0;width:3000px;height:3000px;' +
                             'pointer-events:none';
        document.body.appendChild(tall);
        document.documentElement.style.overflow = document.body.style.overflow = 'auto';
        window.form1Menus = [];
        addEventListener('contextmenu', e => form1Menus.push(e.defaultPrevented));
        await new Promise(done => {
            addEventListener('popstate', () => done(), {once: true});
            history.pushState(null, '', '#forward');
            history.back();
        });
        return 0;
    })())");
    const std::string url = Page().Evaluate("location.href");
    const std::string where = "[scrollX, scrollY, document.scrollingElement.scrollTop, "
                              "document.scrollingElement.scrollLeft]";
    for (const bool vertical : {true, false})
        for (const int steps : {3, -3, 10}) {
            SCOPED_TRACE(std::string(vertical ? "vertical" : "horizontal") + " wheel, " +
                         std::to_string(steps));
            Page().MoveToClient(BigX, BigY);
            Page().Wheel(vertical, steps);
            EXPECT_EQ(Page().SettleAfterSentinel(), "");
            EXPECT_EQ(Page().Evaluate(where), json::array({0, 0, 0, 0}));
        }
    for (const TButton button : {TButton::Back, TButton::Forward}) {
        SCOPED_TRACE(std::string(Name(button)) + " button");
        Page().MoveToClient(BigX, BigY);
        Page().Click(button);
        EXPECT_EQ(Page().SettleAfterSentinel(), "");
        EXPECT_EQ(Page().Evaluate("location.href"), url);
    }
    Page().MoveToClient(BigX, BigY);
    Page().Click(TButton::Right);
    Page().Expect(THit::Big);
    EXPECT_EQ(Page().SettleAfterSentinel(), "");
    EXPECT_EQ(Page().Evaluate("form1Menus"), json::array({true}))
        << "one contextmenu event, its default prevented";
    EXPECT_EQ(Page().Evaluate(where), json::array({0, 0, 0, 0}));
    // The page as the next check expects it.
    Page().Evaluate(R"((() => {
        document.getElementById('form1-tall').remove();
        document.documentElement.style.overflow = document.body.style.overflow = '';
        return 0;
    })())");
}

// Every device pixel at 1 and 2, the backing store following the scale.
void ExpectDevicePixels(TWebRun& page, const TForm1State& state)
{
    const double scale = page.Scale();
    SCOPED_TRACE("scale " + std::to_string(scale));
    const TImage expected = ScaledImage(page.Render(state), scale);
    TImage actual;
    const bool shown = PollUntil(
        [&] {
            actual = page.GrabClient();
            return actual == expected;
        },
        30s, 10ms);
    EXPECT_TRUE(shown) << DescribeDifference(expected, actual);
    if (!shown) {
        const std::string stem = (Config.LogDir / CurrentTestName()).string();
        WritePpm(expected, stem + "-expected.ppm");
        WritePpm(actual, stem + "-actual.ppm");
    }
    const json backing = page.Evaluate(
        "(() => { const c = document.getElementById('form1'); return [c.width, c.height]; })()");
    EXPECT_EQ(backing, json::array({expected.Width, expected.Height}));
    EXPECT_EQ(page.ClientArea(), (TScreenRect{0, 0, Form1ClientWidth, Form1ClientHeight}));
}

TEST(Form1PageScaled, EveryDevicePixelAtScale1ThenAfterALiveChangeTo2AndBack)
{
    std::unique_ptr<TWebRun> page;
    try {
        page = StartPage("Form1PageScaled.Live");
    } catch (const std::exception& e) {
        GTEST_FAIL() << "the page did not come up: " << e.what();
    }
    ExpectDevicePixels(*page, {});
    page->MoveToClient(BigX, BigY);
    page->Click(TButton::Left);
    const TForm1State big{.BigRaised = false, .SmallRaised = true};
    ExpectDevicePixels(*page, big);

    page->SetScale(2);
    ExpectDevicePixels(*page, big);
    // A click at a logical point flips what lies there at any scale.
    page->MoveToClient(SmallX, SmallY);
    page->Click(TButton::Left);
    ExpectDevicePixels(*page, {.BigRaised = false, .SmallRaised = false});
    page->SetScale(1);
    ExpectDevicePixels(*page, {.BigRaised = false, .SmallRaised = false});
}

TEST(Form1PageScaled, EveryDevicePixelWhenOpenedAtScale2)
{
    std::unique_ptr<TWebRun> page;
    try {
        page = StartPage("Form1PageScaled.Two", "index.html", 2);
    } catch (const std::exception& e) {
        GTEST_FAIL() << "the page did not come up: " << e.what();
    }
    ExpectDevicePixels(*page, {});
    page->MoveToClient(SmallX, SmallY);
    page->Click(TButton::Left);
    ExpectDevicePixels(*page, {.BigRaised = true, .SmallRaised = false});
}

// A button of the accessibility tree: its name, pressed state and box in CSS pixels.
struct TProxy {
    std::string Name;
    std::string Pressed;
    int BackendNode{0};
    TScreenRect Box;
};

class Form1PageAccessibility : public Form1Page {
protected:
    static void SetUpTestSuite()
    {
        StartSuiteProgram([] { return StartPage("Form1PageAccessibility"); });
    }

    // The buttons of the page's accessibility tree, in tree order.
    std::vector<TProxy> Proxies()
    {
        std::vector<TProxy> proxies;
        const json tree = Page().Call("Accessibility.getFullAXTree");
        for (const json& node : tree["nodes"]) {
            if (node.value("ignored", false) || !node.contains("role") ||
                node["role"].value("value", "") != "button")
                continue;
            TProxy proxy;
            proxy.Name = node.contains("name") ? node["name"].value("value", "") : "";
            for (const json& property : node.value("properties", json::array()))
                if (property["name"] == "pressed")
                    proxy.Pressed = property["value"]["value"].dump();
            proxy.BackendNode = node.value("backendDOMNodeId", 0);
            const json box =
                Page().Call("DOM.getBoxModel", {{"backendNodeId", proxy.BackendNode}})["model"];
            const json& quad = box["border"];
            proxy.Box = {static_cast<int>(quad[0].get<double>()),
                         static_cast<int>(quad[1].get<double>()),
                         static_cast<int>(quad[2].get<double>() - quad[0].get<double>()),
                         static_cast<int>(quad[5].get<double>() - quad[1].get<double>())};
            proxies.push_back(proxy);
        }
        return proxies;
    }

    // The proxy whose box is `rect`, if there is one now.
    std::optional<TProxy> FindProxy(const TScreenRect& rect)
    {
        for (const TProxy& proxy : Proxies())
            if (proxy.Box == rect)
                return proxy;
        return std::nullopt;
    }

    // The proxy whose box is `rect`; fails the check when there is none.
    std::optional<TProxy> ProxyAt(const TScreenRect& rect)
    {
        if (auto proxy = FindProxy(rect))
            return proxy;
        ADD_FAILURE() << "no proxy's box is " << rect.X << "," << rect.Y << " " << rect.Width << "x"
                      << rect.Height;
        return std::nullopt;
    }

    // The pressed states read back equal the picture's bevels: pressed where sunken.
    void ExpectPressedAsShown()
    {
        const auto big = ProxyAt(BigRect), small = ProxyAt(SmallRect);
        ASSERT_TRUE(big && small);
        EXPECT_EQ(big->Pressed, Run().State.BigRaised ? "\"false\"" : "\"true\"") << big->Name;
        EXPECT_EQ(small->Pressed, Run().State.SmallRaised ? "\"false\"" : "\"true\"")
            << small->Name;
    }

    // What the browser does for a screen reader's action on a button: focus, then pointer and
    // mouse events at its centre, the mouseup with detail 0, the click with detail 1.
    void AssistiveAction(const TProxy& proxy)
    {
        const int x = proxy.Box.X + proxy.Box.Width / 2, y = proxy.Box.Y + proxy.Box.Height / 2;
        Page().Call("DOM.focus", {{"backendNodeId", proxy.BackendNode}});
        const json object =
            Page().Call("DOM.resolveNode", {{"backendNodeId", proxy.BackendNode}})["object"];
        const std::string init =
            "{bubbles: true, cancelable: true, composed: true, clientX: " + std::to_string(x) +
            ", clientY: " + std::to_string(y) + ", button: 0, view: window";
        const json result = Page().Call(
            "Runtime.callFunctionOn",
            {{"objectId", object["objectId"]},
             {"functionDeclaration",
              "function() {"
              " const p = " +
                  init +
                  ", buttons: 1, pointerId: 1, pointerType: 'mouse', isPrimary: true};"
                  " const m = " +
                  init +
                  ", buttons: 1, detail: 0};"
                  " this.dispatchEvent(new PointerEvent('pointerdown', p));"
                  " this.dispatchEvent(new MouseEvent('mousedown', m));"
                  " this.dispatchEvent(new PointerEvent('pointerup', {...p, buttons: 0}));"
                  " this.dispatchEvent(new MouseEvent('mouseup', {...m, buttons: 0}));"
                  " this.dispatchEvent(new MouseEvent('click', {...m, buttons: 0, detail: 1}));"
                  "}"}});
        ASSERT_FALSE(result.contains("exceptionDetails")) << result.dump();
    }
};

TEST_F(Form1PageAccessibility, TwoButtonsWithDistinctNamesLieOverTheWidgetsInZOrder)
{
    ASSERT_EQ(Page().Settle(30s), "");
    const std::vector<TProxy> proxies = Proxies();
    ASSERT_EQ(proxies.size(), 2u);
    EXPECT_NE(proxies[0].Name, "");
    EXPECT_NE(proxies[1].Name, "");
    EXPECT_NE(proxies[0].Name, proxies[1].Name);
    // Named as over the desktops' accessibility interfaces.
    const auto big = ProxyAt(BigRect), small = ProxyAt(SmallRect);
    ASSERT_TRUE(big && small);
    EXPECT_EQ(big->Name, "Large toggle");
    EXPECT_EQ(small->Name, "Small toggle");
    ExpectPressedAsShown();

    // The browser's hit test, which a screen reader's goes through, finds the proxy of the button
    // that a release there flips, by the same strict rule: every edge of the release table.
    for (const TReleaseCase& c : ReleaseCases()) {
        SCOPED_TRACE("at (" + std::to_string(c.X) + "," + std::to_string(c.Y) + ")");
        const int node = Page()
                             .Call("DOM.getNodeForLocation",
                                   {{"x", c.X}, {"y", c.Y}, {"includeUserAgentShadowDOM", false}})
                             .value("backendNodeId", 0);
        EXPECT_EQ(node == big->BackendNode, c.Hit == THit::Big);
        EXPECT_EQ(node == small->BackendNode, c.Hit == THit::Small);
    }
}

TEST_F(Form1PageAccessibility, ThePressedStateFollowsThePicture)
{
    for (const TReleaseCase& c :
         {TReleaseCase{SmallX, SmallY, THit::Small}, TReleaseCase{BigX, BigY, THit::Big},
          TReleaseCase{SmallX, SmallY, THit::Small}, TReleaseCase{BigX, BigY, THit::Big}}) {
        SCOPED_TRACE("after a click on " + std::string(Name(c.Hit)));
        Page().MoveToClient(c.X, c.Y);
        Page().Click(TButton::Left);
        Page().Expect(c.Hit);
        ASSERT_EQ(Page().Settle(), "");
        // A proxy missing for a moment while the page updates is not yet a failure.
        PollUntil(
            [&] {
                const auto big = FindProxy(BigRect), small = FindProxy(SmallRect);
                return big && small &&
                       big->Pressed == (Run().State.BigRaised ? "\"false\"" : "\"true\"") &&
                       small->Pressed == (Run().State.SmallRaised ? "\"false\"" : "\"true\"");
            },
            5s, 10ms);
        ExpectPressedAsShown();
    }
}

// The big button's centre lies on the small button: its proxy's action must flip the big one
// alone, though its mouse events come at a point over the small one.
TEST_F(Form1PageAccessibility, TheActionOfEachProxyFlipsExactlyItsButton)
{
    for (const auto& [rect, hit] :
         {std::pair{BigRect, THit::Big}, std::pair{SmallRect, THit::Small},
          std::pair{BigRect, THit::Big}}) {
        SCOPED_TRACE(std::string("the action of ") + Name(hit) + "'s proxy");
        const auto proxy = ProxyAt(rect);
        ASSERT_TRUE(proxy);
        AssistiveAction(*proxy);
        Page().Expect(hit);
        EXPECT_EQ(Page().SettleAfterSentinel(), "");
        ExpectPressedAsShown();
    }
}

// A paint handler that fails (the page's query is the program's environment) opens the box from
// inside the paint; OK carries on, and the program paints again.
TEST_F(Form1FailureBox, APaintThatFailsOpensTheBoxFromInsideThePaintAndOkCarriesOn)
{
    Start("Form1FailureBox.Paint", [] {
        return StartPage("Form1FailureBox.Paint",
                         std::string(FailingHandlerPage) + "?FORM1_FAIL_PAINT=1");
    });
    Run().MoveToClient(SmallX, SmallY);
    Run().Click(TButton::Left);
    Run().Expect(THit::Small);
    const auto box = Run().WaitForBox(10s);
    ASSERT_TRUE(box);
    Run().PressKey(*box, TKey::Enter);
    ASSERT_TRUE(BoxGone()) << "the box is still up after Enter";
    EXPECT_TRUE(Run().Running()) << Run().Ended(0ms);
    EXPECT_EQ(CarriesOn(), "");
}

} // namespace

std::unique_ptr<TForm1Run> StartForm1(const std::string& name)
{
    return StartPage(name);
}

std::unique_ptr<TForm1Run> StartForm1(const std::string& name, const std::filesystem::path& exe)
{
    return StartPage(name, exe.filename().string());
}

const TTestBuilds& TestBuilds()
{
    return Config.Builds;
}

std::string DesktopLacks(TNeed need)
{
    switch (need) {
    case TNeed::DamagedIconBuild:
        return "a page has no registry icon, so the web build has no damaged-icon test build";
    case TNeed::WindowToClose:
        return "a page has no window of its own to close; its tab closing reports no exit code";
    }
    return {};
}

void CheckDamagedIconDesktop(TForm1Run&) {}

// Its ways of cancelling are the common ones.
std::vector<TBoxAnswer> DesktopWaysToCancel()
{
    return {};
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!TakeOption(arg, "--page-dir", Config.PageDir) &&
            !TakeOption(arg, "--logdir", Config.LogDir)) {
            std::fprintf(stderr, "usage: %s --page-dir=DIR [--logdir=DIR] [gtest options]\n",
                         argv[0]);
            return 2;
        }
    }
    if (Config.PageDir.empty()) {
        std::fprintf(stderr, "%s: no --page-dir given\n", argv[0]);
        return 2;
    }
    if (!std::filesystem::exists(Config.PageDir / "index.html")) {
        std::printf("Skipped: %s is not built: cmake --preset web && cmake --build --preset web\n",
                    (Config.PageDir / "index.html").c_str());
        return 77;
    }
    if (std::system("command -v chromium >/dev/null") != 0) {
        std::printf("Skipped: chromium is not installed (tools/deps.sh installs it)\n");
        return 77;
    }
    Config.PageDir = std::filesystem::absolute(Config.PageDir);
    if (const auto failing = Config.PageDir / FailingHandlerPage; std::filesystem::exists(failing))
        Config.Builds.FailingHandler = failing;
    std::filesystem::create_directories(Config.LogDir);
    return RunChecks();
}
