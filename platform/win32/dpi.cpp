// The DPI calls of Windows 8.1 and 10, looked up at run time, with their older fallbacks.
#include "dpi.h"

namespace {

// A function of a system DLL, or null where this system has none. The detour through a
// function type without parameters is how a looked-up address is given its real type.
template <class Function> Function Lookup(const wchar_t* module, const char* name, bool load)
{
    HMODULE handle = GetModuleHandleW(module);
    if (!handle && load)
        handle = LoadLibraryW(module); // kept for the process's life, as its functions are
    if (!handle)
        return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
}

template <class Function> Function User32(const char* name)
{
    return Lookup<Function>(L"user32.dll", name, false);
}

// The values the headers of Windows 10 and 8.1 give these.
const auto PerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
constexpr int ProcessPerMonitorDpiAware = 2;
constexpr int MonitorEffectiveDpi = 0;

} // namespace

TDpiAwareness DeclareDpiAwareness()
{
    static const TDpiAwareness awareness = [] {
        using TSetContext = BOOL(WINAPI*)(HANDLE);
        if (const auto set = User32<TSetContext>("SetProcessDpiAwarenessContext");
            set && set(PerMonitorAwareV2))
            return TDpiAwareness::PerMonitorV2;
        using TSetAwareness = HRESULT(WINAPI*)(int);
        if (const auto set = Lookup<TSetAwareness>(L"shcore.dll", "SetProcessDpiAwareness", true);
            set && SUCCEEDED(set(ProcessPerMonitorDpiAware)))
            return TDpiAwareness::PerMonitor;
        using TSetAware = BOOL(WINAPI*)();
        if (const auto set = User32<TSetAware>("SetProcessDPIAware"); set && set())
            return TDpiAwareness::System;
        return TDpiAwareness::Unaware;
    }();
    return awareness;
}

UINT SystemDpi()
{
    using TGetDpi = UINT(WINAPI*)();
    if (const auto get = User32<TGetDpi>("GetDpiForSystem"))
        if (const UINT dpi = get())
            return dpi;
    const HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen)
        ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

UINT DpiAt(POINT point)
{
    using TGetDpi = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    if (const auto get = Lookup<TGetDpi>(L"shcore.dll", "GetDpiForMonitor", true)) {
        UINT x = 0, y = 0;
        if (SUCCEEDED(get(MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), MonitorEffectiveDpi,
                          &x, &y)) &&
            x > 0)
            return x;
    }
    return SystemDpi();
}

UINT DpiOfWindow(HWND window)
{
    using TGetDpi = UINT(WINAPI*)(HWND);
    if (const auto get = User32<TGetDpi>("GetDpiForWindow"))
        if (const UINT dpi = get(window))
            return dpi;
    return SystemDpi();
}

BOOL AdjustWindowRectForDpi(RECT* rect, DWORD style, UINT dpi)
{
    using TAdjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    if (const auto adjust = User32<TAdjust>("AdjustWindowRectExForDpi"))
        return adjust(rect, style, FALSE, 0, dpi);
    return AdjustWindowRectEx(rect, style, FALSE, 0);
}

int SystemMetricForDpi(int index, UINT dpi)
{
    using TGetMetric = int(WINAPI*)(int, UINT);
    if (const auto get = User32<TGetMetric>("GetSystemMetricsForDpi"))
        return get(index, dpi);
    return GetSystemMetrics(index);
}
