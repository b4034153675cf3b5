/* The yardstick for the benchmarks: the same window and the same two toggle buttons as form1.exe,
 * written straight on the Win32 API with nothing in between.
 *
 * Built again with the start-up steps form1.exe must take, in its order, to show what they cost:
 * - PLAIN_APPLICATION_WINDOW (plain_appwindow.exe): the application's zero-size top-level window,
 *   owning the main window and shown with it;
 * - PLAIN_ICONS as well (plain_startup.exe): the executable's resources (icon and manifest), the
 *   group icon as the class icon and as the application window's large icon, the 32-pixel image
 *   decoded and set in its place, and the class icon set when the main window is shown. */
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

static HWND applicationWindow; /* only with PLAIN_APPLICATION_WINDOW */

#ifdef PLAIN_ICONS

/* The 32-pixel image of the executable's icon, decoded from its bytes. */
static HICON DecodedIcon(HINSTANCE instance)
{
    HRSRC resource = FindResourceW(instance, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(3));
    HGLOBAL bytes = resource ? LoadResource(instance, resource) : NULL;
    if (!bytes)
        return NULL;
    return CreateIconFromResourceEx((PBYTE)LockResource(bytes), SizeofResource(instance, resource),
                                    TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
}
#endif

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
#ifdef PLAIN_APPLICATION_WINDOW
    case WM_SHOWWINDOW:
        if (window != applicationWindow && lParam == 0)
            SetWindowPos(applicationWindow, NULL, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                             (wParam ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
        break;
#endif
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
        if (window != applicationWindow)
            PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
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
    HWND owner = NULL;
#ifdef PLAIN_ICONS
    HICON group = LoadIconW(instance, L"MAINICON");
    windowClass.hIcon = group;
#endif
    if (!RegisterClassW(&windowClass))
        return 1;
#ifdef PLAIN_APPLICATION_WINDOW
    const int x = GetSystemMetrics(SM_CXSCREEN) / 2, y = GetSystemMetrics(SM_CYSCREEN) / 2;
    applicationWindow = CreateWindowExW(0, windowClass.lpszClassName, L"plain",
                                        WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, x, y, 0, 0, NULL,
                                        NULL, instance, NULL);
    owner = applicationWindow;
#endif
#ifdef PLAIN_ICONS
    SendMessageW(applicationWindow, WM_SETICON, ICON_BIG, (LPARAM)group);
    HICON decoded = DecodedIcon(instance);
    SendMessageW(applicationWindow, WM_SETICON, ICON_BIG, (LPARAM)decoded);
#endif

    /* The stored size is the client area's; the frame goes around it. */
    RECT bounds = {0, 0, 400, 300};
    AdjustWindowRectEx(&bounds, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Form1", WS_OVERLAPPEDWINDOW, 606,
                                  201, bounds.right - bounds.left, bounds.bottom - bounds.top,
                                  owner, NULL, instance, NULL);
    if (!window)
        return 1;
#ifdef PLAIN_ICONS
    SetClassLongPtrW(window, GCLP_HICON, (LONG_PTR)decoded);
#endif
    ShowWindow(window, show);
    UpdateWindow(window);

    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return (int)message.wParam;
}
