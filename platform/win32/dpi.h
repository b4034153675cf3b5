// Screen density on Windows: the process's DPI awareness, declared at start, and the DPI of a
// window, of a point's monitor and of the system, each through the newest call the running
// system has, found at run time so that the program still starts where a call is missing.
#pragma once

#include <windows.h>

enum class TDpiAwareness { PerMonitorV2, PerMonitor, System, Unaware };

// Declares the process per-monitor aware (v2), else per-monitor (v1), else system aware: the
// first call the system takes. Once per process; later calls answer what the first one got.
TDpiAwareness DeclareDpiAwareness();

// 96 unless the system says otherwise.
UINT SystemDpi();
// The DPI of the monitor that holds the point, where the system tells one per monitor, else the
// system's.
UINT DpiAt(POINT point);
// The window's own DPI where the system tells it, else the system's.
UINT DpiOfWindow(HWND window);

// AdjustWindowRectEx for a window at this DPI (the frame's metrics scale with it).
BOOL AdjustWindowRectForDpi(RECT* rect, DWORD style, UINT dpi);
// GetSystemMetrics at this DPI; the system's own value where no such call exists.
int SystemMetricForDpi(int index, UINT dpi);
