// The Win32 widget set: the window class, the application's window, form windows and the loop.
#include "win32.h"

#include "accessible.h"
#include "dpi.h"
#include "platform/forms.h"
#include "platform/iconfile.h"
#include "platform/raster/scaled.h"

#include <windowsx.h>

#include <climits>
#include <cstdlib>
#include <exception>

LRESULT CALLBACK WindowProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam);

namespace {

constexpr wchar_t WindowClassName[] = L"TWin32Window";
constexpr DWORD FormStyle = WS_OVERLAPPEDWINDOW;
// Unowned and visible, so it gets the taskbar entry; the system menu and minimise box give that
// entry its menu.
constexpr DWORD ApplicationStyle = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;

std::string LastErrorText(const char* what)
{
    const DWORD error = GetLastError();
    return std::string(what) + " (system error " + std::to_string(error) + ")";
}

// As HRESULTs are written: 0x and eight hexadecimal digits.
std::string HexText(unsigned long value)
{
    std::string text = "0x00000000";
    for (std::size_t digit = text.size(); digit-- > 2; value >>= 4)
        text[digit] = "0123456789ABCDEF"[value & 0xF];
    return text;
}

// The executable's group icon, null when it has none. Shared: never destroyed.
HICON GroupIcon()
{
    return LoadIconW(GetModuleHandleW(nullptr), L"MAINICON");
}

HICON DefaultClassIcon()
{
    const HICON group = GroupIcon();
    return group ? group : LoadIconW(nullptr, IDI_APPLICATION);
}

void SetClassIcon(HWND window, HICON icon)
{
    SetClassLongPtrW(window, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
}

void RegisterWindowClass()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    if (GetClassInfoExW(instance, WindowClassName, &windowClass))
        return;
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = DefaultClassIcon();
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = WindowClassName;
    if (!RegisterClassExW(&windowClass))
        throw Exception(LastErrorText("Cannot register the window class"));
}

TShiftState ShiftState(WPARAM keys)
{
    TShiftState shift = 0;
    if (keys & MK_SHIFT)
        shift |= ssShift;
    if (keys & MK_CONTROL)
        shift |= ssCtrl;
    if (GetKeyState(VK_MENU) < 0)
        shift |= ssAlt;
    if (keys & MK_LBUTTON)
        shift |= ssLeft;
    if (keys & MK_RBUTTON)
        shift |= ssRight;
    if (keys & MK_MBUTTON)
        shift |= ssMiddle;
    return shift;
}

// Hands an exception that reached the window procedure to the application, which shows it. If
// even that fails there is no way left to tell the user, so the program ends with a failure.
void HandleEscapedException(std::exception_ptr failure) noexcept
{
    try {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            Application->HandleException(e);
        } catch (...) {
            Application->HandleException(Exception("Unknown exception"));
        }
    } catch (...) {
        Application->Terminate(EXIT_FAILURE);
    }
}

class TPaintSection {
public:
    explicit TPaintSection(HWND window) : m_window(window), m_dc(BeginPaint(window, &m_paint)) {}
    ~TPaintSection() { EndPaint(m_window, &m_paint); }
    TPaintSection(const TPaintSection&) = delete;
    TPaintSection& operator=(const TPaintSection&) = delete;

    HDC DC() const { return m_dc; }

private:
    HWND m_window;
    PAINTSTRUCT m_paint{};
    HDC m_dc;
};

} // namespace

// Every message of our windows comes through here. A C++ exception must not unwind through the
// system's frames, so none leaves this function.
LRESULT CALLBACK WindowProcedure(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* window = static_cast<TWin32Window*>(
            reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        if (window) {
            window->m_handle = handle;
            SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
        }
    }
    auto* window = reinterpret_cast<TWin32Window*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
    if (!window)
        return DefWindowProcW(handle, message, wParam, lParam);

    LRESULT result = 0;
    try {
        result = window->HandleMessage(message, wParam, lParam);
    } catch (...) {
        HandleEscapedException(std::current_exception());
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(handle, GWLP_USERDATA, 0);
        window->m_handle = nullptr;
    }
    return result;
}

std::wstring ApplicationTitle()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0)
        name.resize(dot);
    return name;
}

TWin32Window::~TWin32Window()
{
    if (m_handle)
        DestroyWindow(m_handle);
}

void TWin32Window::CreateHandle(DWORD style, const std::wstring& caption, RECT bounds, HWND owner)
{
    RegisterWindowClass();
    CreateWindowExW(0, WindowClassName, caption.c_str(), style, bounds.left, bounds.top,
                    bounds.right - bounds.left, bounds.bottom - bounds.top, owner, nullptr,
                    GetModuleHandleW(nullptr), this);
    if (!m_handle)
        throw Exception(LastErrorText("Cannot create a window"));
}

LRESULT TWin32Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(m_handle, message, wParam, lParam);
}

TWin32ApplicationWindow::TWin32ApplicationWindow(TWin32WidgetSet& widgetSet)
    : m_widgetSet(widgetSet)
{
    const int x = GetSystemMetrics(SM_CXSCREEN) / 2;
    const int y = GetSystemMetrics(SM_CYSCREEN) / 2;
    CreateHandle(ApplicationStyle, ApplicationTitle(), {x, y, x, y}, nullptr);
}

void TWin32ApplicationWindow::SetVisible(bool visible)
{
    // SetWindowPos rather than ShowWindow: the first ShowWindow of a process takes the start-up
    // show state, which belongs to the main form.
    SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                     (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

LRESULT TWin32ApplicationWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    TWin32FormWindow* main = m_widgetSet.MainWindow();
    const HWND mainHandle = main ? main->Handle() : nullptr;
    switch (message) {
    case WM_ACTIVATE:
        // Clicking the taskbar entry activates this window; the user means the main form.
        if (LOWORD(wParam) != WA_INACTIVE && mainHandle && IsWindowVisible(mainHandle) &&
            IsWindowEnabled(mainHandle)) {
            SetActiveWindow(mainHandle);
            return 0;
        }
        break;
    case WM_SIZE:
        // Minimised from the taskbar or from the main form's own button, the application
        // takes the main form out of sight, and brings it back when restored.
        if (wParam == SIZE_MINIMIZED && mainHandle && IsWindowVisible(mainHandle)) {
            m_mainFormHidden = true;
            ShowWindow(mainHandle, SW_HIDE);
        } else if (wParam != SIZE_MINIMIZED && m_mainFormHidden) {
            m_mainFormHidden = false;
            if (mainHandle)
                ShowWindow(mainHandle, SW_SHOW);
        }
        return 0;
    case WM_CLOSE:
        // Closing the taskbar entry closes the main form, which ends the program.
        if (mainHandle)
            PostMessageW(mainHandle, WM_CLOSE, 0, 0);
        return 0;
    }
    return TWin32Window::HandleMessage(message, wParam, lParam);
}

TWin32FormWindow::TWin32FormWindow(TWin32WidgetSet& widgetSet, TForm& form, bool isMain)
    : m_widgetSet(widgetSet), m_form(form), m_isMain(isMain)
{
    // The stored place is in 96-DPI units: it is scaled by the system's DPI to find the monitor,
    // whose DPI then scales the place and the client area.
    const TScale system = TScale::FromDpi(static_cast<int>(SystemDpi()));
    m_dpi = DpiAt({system.ToDevice(form.Left), system.ToDevice(form.Top)});
    m_scale = TScale::FromDpi(static_cast<int>(m_dpi));
    RECT frame{0, 0, m_scale.ToDevice(form.Width), m_scale.ToDevice(form.Height)};
    if (!AdjustWindowRectForDpi(&frame, FormStyle, m_dpi))
        throw Exception(LastErrorText("Cannot compute the window frame"));
    const int left = m_scale.ToDevice(form.Left), top = m_scale.ToDevice(form.Top);
    const RECT bounds{left, top, left + (frame.right - frame.left),
                      top + (frame.bottom - frame.top)};
    TWin32ApplicationWindow* owner = widgetSet.ApplicationWindow();
    CreateHandle(FormStyle, Utf8ToWide(form.Caption), bounds, owner ? owner->Handle() : nullptr);
    // Where the system gives windows a DPI of their own it has the last word.
    if (const UINT dpi = DpiOfWindow(Handle()); dpi != m_dpi)
        ChangeDpi(dpi, nullptr);
}

void TWin32FormWindow::ChangeDpi(UINT dpi, const RECT* suggested)
{
    m_dpi = dpi;
    m_scale = TScale::FromDpi(static_cast<int>(dpi));
    if (m_isMain)
        m_widgetSet.MainWindowDpiChanged();
    RECT frame{0, 0, m_scale.ToDevice(m_form.Width), m_scale.ToDevice(m_form.Height)};
    if (suggested)
        frame = *suggested;
    else if (AdjustWindowRectForDpi(&frame, FormStyle, dpi))
        OffsetRect(&frame, m_scale.ToDevice(m_form.Left) - frame.left,
                   m_scale.ToDevice(m_form.Top) - frame.top);
    else
        return;
    SetWindowPos(Handle(), nullptr, frame.left, frame.top, frame.right - frame.left,
                 frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(Handle(), nullptr, TRUE);
}

TWin32FormWindow::~TWin32FormWindow()
{
    ReleaseAccessible();
    m_widgetSet.FormWindowGone(*this);
}

void TWin32FormWindow::Show()
{
    if (!Handle())
        return;
    // A form has no icon of its own, so its window shows the application's; without one, the
    // class gets none and the system draws its default window icon.
    SetClassIcon(Handle(), m_widgetSet.ApplicationIcon());
    ShowWindow(Handle(), SW_SHOWNORMAL);
}

void TWin32FormWindow::Invalidate()
{
    if (Handle())
        InvalidateRect(Handle(), nullptr, TRUE);
}

void TWin32FormWindow::WidgetStateChanged(std::size_t index)
{
    if (Handle())
        NotifyWinEvent(EVENT_OBJECT_STATECHANGE, Handle(), OBJID_CLIENT,
                       static_cast<LONG>(index + 1));
}

// A dying window hands out no new object: one made now would stay connected to nothing.
LRESULT TWin32FormWindow::AccessibleObject(WPARAM wParam)
{
    if (m_destroying)
        return 0;
    if (!m_accessible && m_widgetSet.StartCom())
        m_accessible = CreateFormAccessible(Handle(), m_form, m_scale);
    return m_accessible ? LresultFromObject(IID_IAccessible, wParam, m_accessible) : 0;
}

// Clients that keep the object get errors from now on, not a window or a form that is gone.
void TWin32FormWindow::ReleaseAccessible()
{
    if (!m_accessible)
        return;
    DisconnectFormAccessible(m_accessible);
    m_accessible->Release();
    m_accessible = nullptr;
}

void TWin32FormWindow::Paint()
{
    TPaintSection paint(Handle());
    TGdiSurface device(paint.DC(), m_widgetSet.GdiObjects());
    TScaledSurface surface(device, m_scale);
    m_form.PaintWindow(surface);
}

void TWin32FormWindow::MouseUp(TMouseButton button, WPARAM wParam, LPARAM lParam)
{
    // Let go of the mouse before the handler runs: a failure box must not open with the
    // mouse still captured.
    if (button == TMouseButton::mbLeft && GetCapture() == Handle())
        ReleaseCapture();
    m_form.MouseUp(button, ShiftState(wParam), m_scale.ToLogical(GET_X_LPARAM(lParam)),
                   m_scale.ToLogical(GET_Y_LPARAM(lParam)));
}

LRESULT TWin32FormWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    TWin32ApplicationWindow* application = m_widgetSet.ApplicationWindow();
    switch (message) {
    case WM_ERASEBKGND:
        return 1; // the paint clears the client area itself
    case WM_PAINT:
        Paint();
        return 0;
    case WM_LBUTTONDOWN:
        SetCapture(Handle());
        return 0;
    case WM_LBUTTONUP:
        MouseUp(TMouseButton::mbLeft, wParam, lParam);
        return 0;
    case WM_RBUTTONUP:
        MouseUp(TMouseButton::mbRight, wParam, lParam);
        return 0;
    case WM_MBUTTONUP:
        MouseUp(TMouseButton::mbMiddle, wParam, lParam);
        return 0;
    case DefaultActionMessage:
        // Like a click, nothing while a failure box has disabled the window: a second press
        // would open a box over the box.
        if (IsWindowEnabled(Handle()))
            m_form.DoDefaultAction(static_cast<std::size_t>(wParam));
        return 0;
    case WM_GETOBJECT:
        // The id arrives as a 32-bit value, sign-extended or not.
        if (static_cast<DWORD>(lParam) == static_cast<DWORD>(OBJID_CLIENT))
            return AccessibleObject(wParam);
        break;
    case WM_SIZE:
        // The form's size is its client area's, in logical pixels; the next paint clears all of
        // it.
        if (wParam != SIZE_MINIMIZED) {
            m_form.Width = m_scale.LogicalLength(LOWORD(lParam));
            m_form.Height = m_scale.LogicalLength(HIWORD(lParam));
        }
        return 0;
    case WM_DPICHANGED:
        ChangeDpi(LOWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return 0;
    case WM_SHOWWINDOW:
        // Shown or hidden by a call (lParam 0), and not because the application was minimised.
        if (m_isMain && application && lParam == 0 && !IsIconic(application->Handle()))
            application->SetVisible(wParam != FALSE);
        break;
    case WM_SYSCOMMAND:
        // Minimising the main form minimises the application's window instead, which hides the
        // form and leaves the taskbar entry to bring it back.
        if (m_isMain && application && (wParam & 0xFFF0) == SC_MINIMIZE) {
            ShowWindow(application->Handle(), SW_MINIMIZE);
            return 0;
        }
        break;
    case WM_DESTROY:
        m_destroying = true;
        ReleaseAccessible();
        if (m_isMain) {
            if (application)
                application->SetVisible(false);
            PostQuitMessage(0);
        }
        return 0;
    }
    return TWin32Window::HandleMessage(message, wParam, lParam);
}

TWin32WidgetSet::TWin32WidgetSet() = default;

TWin32WidgetSet::~TWin32WidgetSet()
{
    // The window class outlives this object: give it back an icon that stays valid.
    if (m_applicationIcon && m_applicationWindow && m_applicationWindow->Handle())
        SetClassIcon(m_applicationWindow->Handle(), DefaultClassIcon());
    if (m_com == TComState::Started)
        CoUninitialize();
}

// Accessible objects live in a single-threaded apartment: a thread that is already in the
// multithreaded one keeps the system's own object for its windows.
bool TWin32WidgetSet::StartCom()
{
    if (m_com != TComState::Untried)
        return m_com == TComState::Started;
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    m_com = SUCCEEDED(result) ? TComState::Started : TComState::Refused;
    if (result == RPC_E_CHANGED_MODE)
        WriteDiagnostic("The windows offer assistive technology only the system's objects: the "
                        "thread is in a multithreaded apartment");
    else if (FAILED(result))
        WriteDiagnostic("The windows offer assistive technology only the system's objects: COM "
                        "cannot start (error " +
                        HexText(static_cast<unsigned long>(result)) + ")");
    return m_com == TComState::Started;
}

void TWin32WidgetSet::Initialize()
{
    if (m_applicationWindow)
        return;
    // Before the first window: a process's awareness cannot change once it has windows.
    DeclareDpiAwareness();
    m_applicationWindow = std::make_unique<TWin32ApplicationWindow>(*this);
    if (const HICON group = GroupIcon())
        SendMessageW(m_applicationWindow->Handle(), WM_SETICON, ICON_BIG,
                     reinterpret_cast<LPARAM>(group));
}

// The large-icon size is the one at the DPI the icon is shown at: the main window's, else the
// system's, which the application's window has.
UINT TWin32WidgetSet::IconDpi() const
{
    return m_mainWindow && m_mainWindow->Handle() ? m_mainWindow->Dpi() : SystemDpi();
}

bool TWin32WidgetSet::SetApplicationIcon(std::string_view iconFile)
{
    TIconHandle icon;
    UINT dpi = 0;
    if (!iconFile.empty()) {
        try {
            const std::vector<TIconImage> images = ReadIconFile(iconFile);
            dpi = IconDpi();
            const TIconImage& image = ClosestIconImage(images, SystemMetricForDpi(SM_CXICON, dpi));
            // Only read, though the parameter is not const; 0x00030000 is the format version
            // of icon resources, and a size of 0 keeps the image's own.
            auto* bytes = reinterpret_cast<PBYTE>(const_cast<char*>(image.Bytes.data()));
            icon.reset(CreateIconFromResourceEx(bytes, static_cast<DWORD>(image.Bytes.size()), TRUE,
                                                0x00030000, 0, 0, LR_DEFAULTCOLOR));
        } catch (const EInvalidIcon&) {
            return false;
        }
        if (!icon)
            return false;
    }
    // The windows let go of the old icon before it is destroyed.
    const HICON large = icon ? icon.get() : GroupIcon();
    if (m_applicationWindow && m_applicationWindow->Handle())
        SendMessageW(m_applicationWindow->Handle(), WM_SETICON, ICON_BIG,
                     reinterpret_cast<LPARAM>(large));
    if (m_mainWindow && m_mainWindow->Handle() && IsWindowVisible(m_mainWindow->Handle()))
        SetClassIcon(m_mainWindow->Handle(), icon.get());
    m_applicationIcon = std::move(icon);
    m_applicationIconFile = iconFile;
    m_applicationIconDpi = dpi;
    return true;
}

void TWin32WidgetSet::MainWindowDpiChanged()
{
    if (!m_applicationIconFile.empty() && IconDpi() != m_applicationIconDpi)
        SetApplicationIcon(m_applicationIconFile);
}

std::unique_ptr<TFormWindow> TWin32WidgetSet::CreateFormWindow(TForm& form)
{
    const bool isMain = !m_hasMainWindow;
    auto window = std::make_unique<TWin32FormWindow>(*this, form, isMain);
    if (isMain) {
        m_mainWindow = window.get();
        m_hasMainWindow = true;
        // Made on a monitor of another DPI than the system's, at which the icon was picked.
        MainWindowDpiChanged();
    }
    return window;
}

void TWin32WidgetSet::FormWindowGone(TWin32FormWindow& window)
{
    if (m_mainWindow == &window)
        m_mainWindow = nullptr;
}

void TWin32WidgetSet::Run(TForm& mainForm)
{
    if (!m_mainWindow || &m_mainWindow->Form() != &mainForm || !m_mainWindow->Handle())
        return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void TWin32WidgetSet::Terminate()
{
    PostQuitMessage(0);
}

bool TWin32WidgetSet::ShowException(std::string_view message, bool canContinue)
{
    HWND owner = m_mainWindow ? m_mainWindow->Handle() : nullptr;
    if (owner && !IsWindowVisible(owner))
        owner = nullptr;
    const UINT type =
        (canContinue ? MB_OKCANCEL : MB_OK) | MB_ICONERROR | (owner ? MB_APPLMODAL : MB_TASKMODAL);
    const int answer =
        MessageBoxW(owner, Utf8ToWide(message).c_str(), ApplicationTitle().c_str(), type);
    return canContinue && answer == IDOK;
}

void TWin32WidgetSet::WriteDiagnostic(std::string_view line)
{
    OutputDebugStringW((Utf8ToWide(line) + L'\n').c_str());
}

std::unique_ptr<TWidgetSet> CreateWidgetSet()
{
    return std::make_unique<TWin32WidgetSet>();
}
