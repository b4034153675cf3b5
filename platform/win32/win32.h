// The Win32 back end: the class library's windows, painting and event loop on the Windows API.
//
// Implements:
// - one window class
// - the application's own window (zero size, captioned with the executable's name, carrying the
//   taskbar entry, shown and hidden with the main form)
// - a window per form, placed by its outer top-left corner around a client area of the form's size
//   and owned by the application's window, both scaled for its monitor's DPI (the process declares
//   itself per-monitor aware at start; a change of DPI takes the system's suggested frame and
//   repaints)
// - paints through a GDI canvas surface, at the window's scale
// - releases of the left, right and middle buttons with signed client coordinates, mapped back to
//   logical pixels, the mouse captured from a left press to its release
// - Invalidate
// - the message loop, ended by closing the main form or by Terminate
// - the failure box
// - exceptions stopped at the window procedure
// - the application icon (the executable's group icon, replaced by the image of an icon file
//   closest to the large-icon size)
// - diagnostics as debug output, the convention for a program without a console
// - the client area's accessible object (accessible.h), made when assistive technology first asks,
//   the state-change events of the widgets, and their default actions, run from the loop
#pragma once

#include "gdi.h"
#include "platform/scale.h"
#include "platform/widgetset.h"
#include "text.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

struct IAccessible;
class TForm;
class TWin32WidgetSet;

// The executable's file name without folder and extension.
std::wstring ApplicationTitle();

// A window of the one window class, which finds this object through the window's user data.
class TWin32Window {
public:
    virtual ~TWin32Window();
    TWin32Window() = default;
    TWin32Window(const TWin32Window&) = delete;
    TWin32Window& operator=(const TWin32Window&) = delete;

    // Null once the window has been destroyed.
    HWND Handle() const { return m_handle; }

protected:
    // Throws Exception when the system cannot create the window.
    void CreateHandle(DWORD style, const std::wstring& caption, RECT bounds, HWND owner);

    // Answers one message. Called only from the window procedure, which stops every exception.
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
    friend LRESULT CALLBACK WindowProcedure(HWND, UINT, WPARAM, LPARAM);

    HWND m_handle{nullptr};
};

// The application's own window: never seen itself, it stands for the program in the taskbar.
class TWin32ApplicationWindow : public TWin32Window {
public:
    explicit TWin32ApplicationWindow(TWin32WidgetSet& widgetSet);

    // Shows or hides the taskbar entry without taking the focus from the main form.
    void SetVisible(bool visible);

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    TWin32WidgetSet& m_widgetSet;
    bool m_mainFormHidden{false}; // by minimising, to be shown again on restore
};

class TWin32FormWindow : public TFormWindow, public TWin32Window {
public:
    // The first form window of a widget set belongs to the main form.
    TWin32FormWindow(TWin32WidgetSet& widgetSet, TForm& form, bool isMain);
    ~TWin32FormWindow() override;

    void Show() override;
    void Invalidate() override;
    void WidgetStateChanged(std::size_t index) override;

    TForm& Form() const { return m_form; }
    bool IsMain() const { return m_isMain; }
    // The scale of the window's monitor, which its client area, paints and releases are at.
    UINT Dpi() const { return m_dpi; }
    const TScale& Scale() const { return m_scale; }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Paint();
    void MouseUp(TMouseButton button, WPARAM wParam, LPARAM lParam);
    // Takes the window to another DPI: to the system's suggested frame when there is one, else
    // to the form's place and client area at the new scale; then repaints.
    void ChangeDpi(UINT dpi, const RECT* suggested);
    LRESULT AccessibleObject(WPARAM wParam);
    void ReleaseAccessible();

    TWin32WidgetSet& m_widgetSet;
    TForm& m_form;
    bool m_isMain;
    UINT m_dpi{USER_DEFAULT_SCREEN_DPI};
    TScale m_scale;
    IAccessible* m_accessible{nullptr}; // one reference, from the first request to WM_DESTROY
    bool m_destroying{false};           // from WM_DESTROY on: no new accessible object
};

struct TIconDeleter {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using TIconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, TIconDeleter>;

class TWin32WidgetSet : public TWidgetSet {
public:
    TWin32WidgetSet();
    ~TWin32WidgetSet() override;

    void Initialize() override;
    bool SetApplicationIcon(std::string_view iconFile) override;
    std::unique_ptr<TFormWindow> CreateFormWindow(TForm& form) override;
    void Run(TForm& mainForm) override;
    void Terminate() override;
    bool ShowException(std::string_view message, bool canContinue) override;
    void WriteDiagnostic(std::string_view line) override;

    // For the windows.
    TWin32ApplicationWindow* ApplicationWindow() const { return m_applicationWindow.get(); }
    TWin32FormWindow* MainWindow() const { return m_mainWindow; }
    void FormWindowGone(TWin32FormWindow& window);
    TGdiObjectCache& GdiObjects() { return m_gdiObjects; }
    // The icon set from an icon file, null while there is none.
    HICON ApplicationIcon() const { return m_applicationIcon.get(); }
    // The main window moved to another DPI: the application icon is picked again from its file
    // at the large-icon size there.
    void MainWindowDpiChanged();
    // COM on this thread, from the first time an accessible object is handed out; false when
    // the system refuses it, which is asked once and written as a diagnostic.
    bool StartCom();

private:
    UINT IconDpi() const;

    TGdiObjectCache m_gdiObjects;
    TIconHandle m_applicationIcon;          // outlives the windows that show it
    std::string_view m_applicationIconFile; // what it was made from, empty for none
    UINT m_applicationIconDpi{0};           // the DPI its image was picked for
    std::unique_ptr<TWin32ApplicationWindow> m_applicationWindow;
    TWin32FormWindow* m_mainWindow{nullptr};
    bool m_hasMainWindow{false};
    enum class TComState : std::uint8_t { Untried, Started, Refused };
    TComState m_com{TComState::Untried};
};
