/* The yardstick for the benchmarks: the same window and the same two toggle buttons as form1.exe,
 * written straight on the Win32 API with nothing in between. */
#include <windows.h>
#include <windowsx.h>

typedef struct {
    int left, top, width, height;
    BOOL raised;
} Button;

/* Creation order is z-order: the second button lies inside the first and is hit first. */
static Button buttons[] = {
    {100, 100, 200, 50, TRUE},
    {160, 120, 50, 20, TRUE},
};
enum { ButtonCount = sizeof buttons / sizeof buttons[0] };

static void Line(HDC dc, int x1, int y1, int x2, int y2)
{
    MoveToEx(dc, x1, y1, NULL);
    LineTo(dc, x2, y2);
}

static void PaintButton(HDC dc, const Button* b)
{
    const int l = b->left, t = b->top, r = b->left + b->width, bottom = b->top + b->height;
    const RECT face = {l, t, r, bottom};
    const COLORREF white = RGB(255, 255, 255), gray = RGB(128, 128, 128);

    FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
    SetDCPenColor(dc, b->raised ? white : gray);
    Line(dc, l, t, l, bottom);
    Line(dc, l, t, r, t);
    SetDCPenColor(dc, b->raised ? gray : white);
    Line(dc, r, t, r, bottom);
    Line(dc, l, bottom, r, bottom);
}

static void Paint(HWND window)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    SelectObject(dc, GetStockObject(DC_PEN));
    for (int i = 0; i < ButtonCount; ++i)
        PaintButton(dc, &buttons[i]);
    EndPaint(window, &ps);
}

/* The topmost button that strictly contains the point flips; a release anywhere else does nothing.
 */
static void Release(HWND window, int x, int y)
{
    for (int i = ButtonCount - 1; i >= 0; --i) {
        Button* b = &buttons[i];
        if (b->left < x && x < b->left + b->width && b->top < y && y < b->top + b->height) {
            b->raised = !b->raised;
            InvalidateRect(window, NULL, TRUE);
            return;
        }
    }
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        Paint(window);
        return 0;
    case WM_LBUTTONDOWN:
        SetCapture(window);
        return 0;
    case WM_LBUTTONUP:
        ReleaseCapture();
        Release(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        Release(window, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void)previous;
    (void)commandLine;

    WNDCLASSW windowClass = {0};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"PlainForm1";
    if (!RegisterClassW(&windowClass))
        return 1;

    /* The stored size is the client area's; the frame goes around it. */
    RECT bounds = {0, 0, 400, 300};
    AdjustWindowRectEx(&bounds, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Form1", WS_OVERLAPPEDWINDOW, 606,
                                  201, bounds.right - bounds.left, bounds.bottom - bounds.top, NULL,
                                  NULL, instance, NULL);
    if (!window)
        return 1;
    ShowWindow(window, show);
    UpdateWindow(window);

    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return (int)message.wParam;
}
