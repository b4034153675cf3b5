// The headless back end's widget set, windows and scripted event loop.
#include "headless.h"

#include "platform/forms.h"
#include "platform/iconfile.h"
#include "platform/raster/scaled.h"
#include "platform/widgetset.h"

#include <algorithm>
#include <cstdio>

namespace {

// Stands between a form and its record in the display. The display owns the record and the
// destructor removes it, so the reference held here is valid for exactly this object's lifetime.
class THeadlessFormWindow : public TFormWindow {
public:
    explicit THeadlessFormWindow(THeadlessWindow& window) : m_window(window) {}
    ~THeadlessFormWindow() override { HeadlessDisplay().RemoveWindow(m_window); }
    // A copy would refer to the same record, and the second destructor would then remove a record
    // already gone.
    THeadlessFormWindow(const THeadlessFormWindow&) = delete;
    THeadlessFormWindow& operator=(const THeadlessFormWindow&) = delete;

    void Show() override
    {
        // Showing a window that is already visible leaves the flag alone, so it causes no extra
        // paint.
        if (!m_window.Visible) {
            m_window.Visible = true;
            m_window.Invalid = true;
        }
    }

    void Invalidate() override
    {
        // The count rises on every call while the flag merges them: three calls before a paint
        // give a count of 3 but one paint.
        ++m_window.InvalidateCount;
        m_window.Invalid = true;
    }

    void WidgetStateChanged(std::size_t index) override { m_window.StateChanges.push_back(index); }

private:
    THeadlessWindow& m_window;
};

class THeadlessWidgetSet : public TWidgetSet {
public:
    void Initialize() override
    {
        if (!HeadlessDisplay().InitializeFailure.empty())
            throw Exception(HeadlessDisplay().InitializeFailure);
    }

    bool SetApplicationIcon(std::string_view iconFile) override
    {
        if (!IsUsableIconFile(iconFile))
            return false;
        HeadlessDisplay().ApplicationIcon = std::string(iconFile);
        return true;
    }

    std::unique_ptr<TFormWindow> CreateFormWindow(TForm& form) override
    {
        return std::make_unique<THeadlessFormWindow>(HeadlessDisplay().AddWindow(form));
    }

    void Run(TForm& mainForm) override
    {
        THeadlessDisplay& display = HeadlessDisplay();
        // SetMainWindow also clears the terminated flag, so the loop can run again after an
        // earlier close ended it.
        display.SetMainWindow(display.WindowOf(mainForm));
        // The loop also ends when the queue runs dry, so a script that posts no close still
        // returns instead of waiting for input.
        while (display.ProcessMessages()) {
        }
    }

    void Terminate() override { HeadlessDisplay().Terminate(); }

    bool ShowException(std::string_view message, bool canContinue) override
    {
        THeadlessDisplay& display = HeadlessDisplay();
        display.ShownMessages.emplace_back(message);
        WriteLine(message);
        // When the caller rules out continuing, the scripted answer is ignored and the result is
        // false.
        return canContinue && display.CarryOnAfterException;
    }

    void WriteDiagnostic(std::string_view line) override
    {
        HeadlessDisplay().Diagnostics.emplace_back(line);
        WriteLine(line);
    }

private:
    static void WriteLine(std::string_view line)
    {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    }
};

} // namespace

std::unique_ptr<TWidgetSet> CreateWidgetSet()
{
    return std::make_unique<THeadlessWidgetSet>();
}

// Never destroyed: the application's forms, which unregister their windows here, may outlive
// any other static object.
THeadlessDisplay& HeadlessDisplay()
{
    static THeadlessDisplay& display = *new THeadlessDisplay;
    return display;
}

void THeadlessDisplay::PostMouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    m_queue.push_back(TMouseUp{button, shift, x, y});
}

void THeadlessDisplay::PostClose()
{
    m_queue.push_back(TClose{});
}

THeadlessWindow* THeadlessDisplay::WindowOf(const TForm& form) const
{
    auto it = std::find_if(m_windows.begin(), m_windows.end(),
                           [&](const auto& w) { return w->Form == &form; });
    return it != m_windows.end() ? it->get() : nullptr;
}

THeadlessWindow& THeadlessDisplay::AddWindow(TForm& form)
{
    // The initialisers are positional and must follow the field order of THeadlessWindow: the
    // three false values are Visible, Invalid and Closed, the two zeros PaintCount and
    // InvalidateCount. Each record has its own allocation, so references to it survive growth of
    // the vector.
    m_windows.push_back(std::make_unique<THeadlessWindow>(
        THeadlessWindow{&form, form.Left, form.Top, form.Caption, false, false, false, 0, 0,
                        TRaster(m_scale.ToDevice(form.Width), m_scale.ToDevice(form.Height))}));
    return *m_windows.back();
}

void THeadlessDisplay::RemoveWindow(const THeadlessWindow& window)
{
    // Without this, Deliver would follow a pointer to an erased record.
    if (m_mainWindow == &window)
        m_mainWindow = nullptr;
    std::erase_if(m_windows, [&](const auto& w) { return w.get() == &window; });
}

void THeadlessDisplay::Reset()
{
    m_queue.clear();
    m_mainWindow = nullptr;
    m_terminated = false;
    ShownMessages.clear();
    Diagnostics.clear();
    ApplicationIcon.clear();
    InitializeFailure.clear();
    CarryOnAfterException = true;
    SetScale(1.0);
}

void THeadlessDisplay::SetScale(double factor)
{
    const TScale scale(factor);
    // An unchanged scale keeps the rasters and their pixels and asks for no repaint.
    if (scale == m_scale)
        return;
    m_scale = scale;
    for (const auto& window : m_windows) {
        window->Client =
            TRaster(m_scale.ToDevice(window->Form->Width), m_scale.ToDevice(window->Form->Height));
        // The new raster holds none of the earlier painting. A hidden window is marked too, and is
        // painted once it becomes visible.
        window->Invalid = true;
    }
}

void THeadlessDisplay::Paint(THeadlessWindow& window)
{
    // Cleared before painting, so that an Invalidate made by a paint handler survives and leads to
    // another paint on a later pass.
    window.Invalid = false;
    ++window.PaintCount;
    TScaledSurface surface(window.Client, m_scale);
    window.Form->PaintWindow(surface);
}

// Like a real queue: input first, and paints only once no input is waiting, so that a burst of
// clicks is answered by one paint.
bool THeadlessDisplay::ProcessMessages()
{
    while (!m_queue.empty() && !m_terminated) {
        // The event is copied and popped before delivery, so a handler may post more input or pump
        // messages itself without this event being delivered again. Input posted by handlers is
        // also drained before the paints.
        const TEvent event = m_queue.front();
        m_queue.pop_front();
        Deliver(event);
    }
    for (const auto& window : m_windows)
        if (!m_terminated && window->Visible && window->Invalid)
            Paint(*window);
    const bool mainClosed = m_mainWindow && m_mainWindow->Closed;
    // The loop above empties the queue unless terminated, so this is true only when painting has
    // queued new input.
    return !m_terminated && !mainClosed && !m_queue.empty();
}

// Input goes to the main window while the loop runs, else to the newest visible window.
void THeadlessDisplay::Deliver(const TEvent& event)
{
    THeadlessWindow* target = m_mainWindow;
    if (!target) {
        // AddWindow appends, so searching from the back finds the newest window first.
        auto visible = std::find_if(m_windows.rbegin(), m_windows.rend(),
                                    [](const auto& w) { return w->Visible; });
        target = visible != m_windows.rend() ? visible->get() : nullptr;
    }
    if (!target || target->Closed)
        return;
    if (const auto* up = std::get_if<TMouseUp>(&event)) {
        // Releases are queued at device points, while forms work in logical units.
        target->Form->MouseUp(up->Button, up->Shift, m_scale.ToLogical(up->X),
                              m_scale.ToLogical(up->Y));
    } else {
        target->Visible = false;
        target->Closed = true;
        // Closing another window only hides it and marks it closed; closing the main one also
        // stops the rest of the queue from being delivered.
        if (target == m_mainWindow)
            m_terminated = true;
    }
}
