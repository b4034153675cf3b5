// Painting and hit-testing a main form that holds many toggle buttons, on the raster,
// through the form's own handlers; and a check that neither path allocates on the heap.
#include "allocations.h"
#include "mainform/unit1.h"
#include "platform/raster/raster.h"
#include "platform/widgetset.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int ScreenWidth = 1920;
constexpr int ScreenHeight = 1080;

// The main form as its create handler leaves it, with `count` buttons in all: its own two, then
// the rest in a grid of 40 by 40 pixel cells that covers the raster.
struct TCrowdedForm {
    explicit TCrowdedForm(int count) : Raster(ScreenWidth, ScreenHeight)
    {
        Form.Width = ScreenWidth;
        Form.Height = ScreenHeight;
        Form.OnPaint = TNotifyEvent(&Form, &TForm1::FormPaint);
        Form.OnMouseUp = TMouseEvent(&Form, &TForm1::FormMouseUp);
        Form.FormCreate(&Form);
        const int columns = ScreenWidth / 40;
        for (int i = 0; static_cast<int>(Form.Widgets.size()) < count; ++i) {
            Form.Widgets.push_back(std::make_unique<TGClickButton>(
                Form.Canvas, (i / columns) % (ScreenHeight / 40) * 40, i % columns * 40, 36, 30));
            Form.Widgets.back()->Host = &Form;
        }
    }
    TForm1 Form;
    TRaster Raster;
};

// Fails the benchmark when the measured path allocated.
class TNoAllocation {
public:
    explicit TNoAllocation(benchmark::State& state) : m_state(state) { AllocationCount = 0; }
    ~TNoAllocation()
    {
        m_state.counters["allocations"] = static_cast<double>(AllocationCount);
        if (AllocationCount != 0)
            m_state.SkipWithError("the path allocated on the heap");
    }
    TNoAllocation(const TNoAllocation&) = delete;
    TNoAllocation& operator=(const TNoAllocation&) = delete;

private:
    benchmark::State& m_state;
};

void Paint(benchmark::State& state)
{
    TCrowdedForm crowded(static_cast<int>(state.range(0)));
    TNoAllocation check(state);
    for (auto _ : state) {
        const TCountedAllocations counted;
        crowded.Form.PaintWindow(crowded.Raster);
        benchmark::DoNotOptimize(crowded.Raster.Pixel(0, 0));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(Paint)->Arg(2)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

// Releases spread over the whole raster: most land in some button, deep in the list or near its
// end, some on edges and gaps that no button takes.
// Returns how many releases it made.
int ReleaseAllOver(benchmark::State& state, TCrowdedForm& crowded)
{
    TNoAllocation check(state);
    int i = 0;
    for (auto _ : state) {
        const int x = (i * 37) % ScreenWidth, y = (i * 101) % ScreenHeight;
        const TCountedAllocations counted;
        crowded.Form.MouseUp(TMouseButton::mbLeft, 0, x, y);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    return i;
}

void Click(benchmark::State& state)
{
    TCrowdedForm crowded(static_cast<int>(state.range(0)));
    ReleaseAllOver(state, crowded);
    benchmark::DoNotOptimize(crowded.Form.Widgets.front().get());
}
BENCHMARK(Click)->Arg(2)->Arg(256)->Arg(4096);

// A window that only counts what it is told, so that the figure is the form's own work for a
// window: the state change it announces on each flip.
class TCountingWindow : public TFormWindow {
public:
    void Show() override {}
    void Invalidate() override { ++Invalidates; }
    void WidgetStateChanged(std::size_t) override { ++StateChanges; }
    long Invalidates{0};
    long StateChanges{0};
};

class TCountingWidgetSet : public TWidgetSet {
public:
    void Initialize() override {}
    bool SetApplicationIcon(std::string_view) override { return true; }
    std::unique_ptr<TFormWindow> CreateFormWindow(TForm&) override
    {
        auto window = std::make_unique<TCountingWindow>();
        Window = window.get();
        return window;
    }
    void Run(TForm&) override {}
    void Terminate() override {}
    bool ShowException(std::string_view, bool) override { return false; }
    void WriteDiagnostic(std::string_view) override {}
    TCountingWindow* Window{nullptr};
};

// The same releases on a form that has a window to tell of each flip.
void ClickWithWindow(benchmark::State& state)
{
    TCrowdedForm crowded(static_cast<int>(state.range(0)));
    TCountingWidgetSet widgetSet;
    crowded.Form.CreateHandle(widgetSet, nullptr);
    const int releases = ReleaseAllOver(state, crowded);
    benchmark::DoNotOptimize(widgetSet.Window->StateChanges);
    state.counters["announced"] =
        static_cast<double>(widgetSet.Window->StateChanges) / static_cast<double>(releases);
}
BENCHMARK(ClickWithWindow)->Arg(2)->Arg(256)->Arg(4096);

} // namespace

BENCHMARK_MAIN();
