// The browser back end: the main form on the page's canvas, painted by the raster with GDI's pixel
// rules, input and the failure box through the page's shell (shell.js), widgets mirrored as the
// page's accessible buttons.
//
// The program's main runs suspended while it waits (the toolchain's asynchronous calls), so the
// event loop and the failure box are ordinary loops, as on the desktop: the shell queues what the
// page reports, and the back end takes it in order.
#include "platform/forms.h"
#include "platform/iconfile.h"
#include "platform/linux/pointercapture.h"
#include "platform/raster/raster.h"
#include "platform/raster/scaled.h"
#include "platform/scale.h"
#include "platform/widgetset.h"

#include <emscripten.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// What the shell queues, in the order the page reported it; the numbers are shell.js's.
enum class TEventKind : int { Press = 1, Release = 2, Action = 3, Scale = 4, BoxAnswer = 5 };

struct TEvent {
    TEventKind Kind;
    int Button{0}; // 0 left, 1 middle, 2 right: the page's numbering
    TShiftState Shift{0};
    double X{0}, Y{0}; // in CSS pixels from the canvas's top-left corner
    double Value{0};   // the scale, the widget's index or the box's answer
};

// clang-format off
EM_ASYNC_JS(int, form1_next_event, (double* out), {
    return await Form1Shell.next(out);
});
EM_JS(int, form1_pending, (), { return Form1Shell.queue.length; });
EM_JS(double, form1_device_pixel_ratio, (), { return Form1Shell.ratio(); });
EM_JS(void, form1_put, (const std::uint32_t* pixels, int width, int height, int logicalWidth,
                        int logicalHeight), {
    Form1Shell.put(pixels, width, height, logicalWidth, logicalHeight);
});
EM_JS(void, form1_caption, (const char* caption), { Form1Shell.caption(UTF8ToString(caption)); });
EM_JS(void, form1_proxy, (int index, int left, int top, int right, int bottom, int pressed,
                          const char* name), {
    Form1Shell.proxy(index, left, top, right, bottom, pressed != 0, UTF8ToString(name));
});
EM_JS(void, form1_proxies_end, (int count), { Form1Shell.proxiesEnd(count); });
EM_JS(void, form1_show_box, (const char* message, int canContinue), {
    Form1Shell.showBox(UTF8ToString(message), canContinue != 0);
});
// clang-format on

TMouseButton ButtonOf(int pageButton)
{
    return pageButton == 1   ? TMouseButton::mbMiddle
           : pageButton == 2 ? TMouseButton::mbRight
                             : TMouseButton::mbLeft;
}

TEvent NextEvent()
{
    double fields[5] = {};
    const auto kind = static_cast<TEventKind>(form1_next_event(fields));
    return {kind,
            static_cast<int>(fields[0]),
            static_cast<TShiftState>(fields[1]),
            fields[2],
            fields[3],
            fields[4]};
}

class TWebWidgetSet;

// A form's window. Only the main form has the canvas; any other paints nowhere.
class TWebFormWindow : public TFormWindow {
public:
    TWebFormWindow(TWebWidgetSet& widgetSet, TForm& form) : m_widgetSet(widgetSet), m_form(form) {}
    ~TWebFormWindow() override;
    TWebFormWindow(const TWebFormWindow&) = delete;
    TWebFormWindow& operator=(const TWebFormWindow&) = delete;

    void Show() override;
    void Invalidate() override { m_invalid = true; }
    // The proxies follow the picture, so they change with the next paint.
    void WidgetStateChanged(std::size_t) override { m_invalid = true; }

    TForm& Form() const { return m_form; }
    bool Invalid() const { return m_visible && m_invalid; }
    void Paint(TScale scale);

private:
    TWebWidgetSet& m_widgetSet;
    TForm& m_form;
    bool m_visible{false};
    bool m_invalid{false};
    unsigned m_paints{0};
};

class TWebWidgetSet : public TWidgetSet {
public:
    void Initialize() override { m_scale = TScale(form1_device_pixel_ratio()); }

    // The page's icon is the favicon it links; the registry's icon is checked as elsewhere.
    bool SetApplicationIcon(std::string_view iconFile) override
    {
        return IsUsableIconFile(iconFile);
    }

    std::unique_ptr<TFormWindow> CreateFormWindow(TForm& form) override
    {
        auto window = std::make_unique<TWebFormWindow>(*this, form);
        if (!m_canvasWindow)
            m_canvasWindow = window.get();
        return window;
    }

    void Run(TForm& mainForm) override
    {
        m_running = m_canvasWindow && &m_canvasWindow->Form() == &mainForm;
        while (m_running && !m_terminated) {
            PaintWhenIdle();
            const TEvent event = NextEvent();
            Deliver(event);
        }
    }

    void Terminate() override { m_terminated = true; }

    // The page's dialog is modal: nothing reaches the canvas while it is up, and a release that
    // was on its way is dropped; the canvas still repaints, at a new scale too.
    bool ShowException(std::string_view message, bool canContinue) override
    {
        const std::string text(message);
        std::fprintf(stderr, "%s\n", text.c_str());
        form1_show_box(text.c_str(), canContinue);
        for (;;) {
            PaintWhenIdle();
            const TEvent event = NextEvent();
            if (event.Kind == TEventKind::BoxAnswer)
                return canContinue && event.Value != 0;
            if (event.Kind == TEventKind::Scale)
                SetScale(event.Value);
            else if (event.Kind == TEventKind::Release)
                m_capture.Release(ButtonOf(event.Button), false, true);
        }
    }

    void WriteDiagnostic(std::string_view line) override
    {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }

    void Forget(const TWebFormWindow& window)
    {
        if (m_canvasWindow == &window) {
            m_canvasWindow = nullptr;
            m_running = false;
        }
    }

private:
    // Paints only once the queue is empty, so that a burst of clicks is answered by one paint.
    void PaintWhenIdle()
    {
        if (m_canvasWindow && m_canvasWindow->Invalid() && form1_pending() == 0)
            m_canvasWindow->Paint(m_scale);
    }

    void SetScale(double factor)
    {
        const TScale scale(factor);
        if (scale == m_scale)
            return;
        m_scale = scale;
        if (m_canvasWindow)
            m_canvasWindow->Invalidate();
    }

    // The page gives CSS pixels, which are logical pixels; the logical pixel of a point is the
    // one whose device pixels include the device pixel there, as on every back end at a scale.
    int Logical(double css) const
    {
        const double device = std::floor(css * m_scale.Factor());
        return m_scale.ToLogical(static_cast<int>(std::fmax(std::fmin(device, 1e9), -1e9)));
    }

    void Deliver(const TEvent& event)
    {
        TForm& form = m_canvasWindow->Form();
        const int x = Logical(event.X), y = Logical(event.Y);
        const bool inside = InsideClient(x, y, form.Width, form.Height);
        switch (event.Kind) {
        case TEventKind::Press:
            m_capture.Press(ButtonOf(event.Button), inside, false);
            break;
        case TEventKind::Release:
            if (m_capture.Release(ButtonOf(event.Button), inside, false))
                form.MouseUp(ButtonOf(event.Button), event.Shift, x, y);
            break;
        case TEventKind::Action:
            form.DoDefaultAction(static_cast<std::size_t>(event.Value));
            break;
        case TEventKind::Scale:
            SetScale(event.Value);
            break;
        case TEventKind::BoxAnswer:
            break;
        }
    }

    TWebFormWindow* m_canvasWindow{nullptr};
    TScale m_scale;
    TPointerCapture m_capture;
    bool m_running{false};
    bool m_terminated{false};
};

TWebFormWindow::~TWebFormWindow()
{
    m_widgetSet.Forget(*this);
}

void TWebFormWindow::Show()
{
    if (m_visible)
        return;
    m_visible = true;
    m_invalid = true;
    form1_caption(m_form.Caption.c_str());
}

// Paints the whole client area at the scale, puts it on the canvas and brings the proxies up to
// date with what it shows. A failure box opened by the paint handler runs the loop, which may
// paint again (at a new scale): that paint is the newer picture, and this one is dropped.
void TWebFormWindow::Paint(TScale scale)
{
    m_invalid = false;
    const unsigned paint = ++m_paints;
    const int width = scale.ToDevice(m_form.Width), height = scale.ToDevice(m_form.Height);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) *
                                      static_cast<std::size_t>(height));
    {
        TRaster raster(width, height,
                       TPixelMemory{pixels.data(), static_cast<std::size_t>(width), false, true});
        TScaledSurface surface(raster, scale);
        m_form.PaintWindow(surface);
    }
    if (paint != m_paints)
        return;
    // The canvas takes bytes red, green, blue, alpha: the raster's 0x00BBGGRR, made opaque.
    for (std::uint32_t& pixel : pixels)
        pixel |= 0xFF000000u;
    form1_put(pixels.data(), width, height, m_form.Width, m_form.Height);

    const std::size_t count = m_form.WidgetCount();
    for (std::size_t index = 0; index < count; ++index)
        if (const TDrawnWidget* widget = m_form.Widget(index)) {
            const TAccessibleDescription description = widget->Describe();
            const std::string name(description.Name);
            const TRect& r = description.Bounds;
            form1_proxy(static_cast<int>(index), r.Left, r.Top, r.Right, r.Bottom,
                        description.Pressed, name.c_str());
        }
    form1_proxies_end(static_cast<int>(count));
}

} // namespace

std::unique_ptr<TWidgetSet> CreateWidgetSet()
{
    return std::make_unique<TWebWidgetSet>();
}
