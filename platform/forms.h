// Forms and the application object: creating a form from its stored description, firing its
// events, and running the event loop.
#pragma once

#include "accessibility.h"
#include "classes.h"
#include "graphics.h"

#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class TApplication;
class TFormWindow;
class TWidgetSet;
struct TFormDescription;

// A handler a form publishes by name, so that its stored description can bind events to it.
struct TPublishedMethod {
    std::string_view Name;
    std::variant<TNotifyEvent::Code, TMouseEvent::Code> Code;
};

template <class T> TPublishedMethod Publish(std::string_view name, void (T::*code)(TObject*))
{
    return {name, static_cast<TNotifyEvent::Code>(code)};
}

template <class T>
TPublishedMethod Publish(std::string_view name,
                         void (T::*code)(TObject*, TMouseButton, TShiftState, int, int))
{
    return {name, static_cast<TMouseEvent::Code>(code)};
}

class TForm : public TObject, public TWidgetHost {
public:
    TForm();
    ~TForm() override;

    std::string Name;
    int Left{0};
    int Top{0};
    int Width{320};  // of the client area
    int Height{240}; // of the client area
    std::string Caption;
    TColor Color{clBtnFace};
    std::string LibraryVersion; // stored only

    TNotifyEvent OnCreate;
    TNotifyEvent OnPaint;
    TMouseEvent OnMouseUp;

    // The canvas that paints during every paint of this form, for the form's whole life.
    TCanvas Canvas;

    // Asks for the whole window, background included, to be repainted later. Does nothing
    // before the window exists.
    void Invalidate();

    // The name the form's stored description is registered under.
    virtual std::string_view ClassName() const = 0;

    // The drawn widgets in list order, which is z-order: the last lies on top. Assistive
    // technology walks them, and WidgetAt searches them. A form has none unless it says so.
    virtual std::size_t WidgetCount() const { return 0; }
    // Null past the end.
    virtual TDrawnWidget* Widget(std::size_t) const { return nullptr; }

    // The topmost widget whose rectangle strictly contains the point: the one a release there
    // goes to, and the one assistive technology finds there.
    std::optional<std::size_t> WidgetAt(int x, int y) const;

    // Called by the application right after plain construction: applies the stored description
    // registered under ClassName(), then fires OnCreate.
    void Load();

    // Called by the application once the form is fully constructed.
    void CreateHandle(TWidgetSet& widgetSet, TApplication* application);
    bool HandleAllocated() const { return m_window != nullptr; }
    void Show();

    // Called by the back end. A paint clears the client area to Color and then fires OnPaint
    // with the canvas attached to the surface; a release fires OnMouseUp. An exception that
    // escapes a handler goes to the application, never back into the back end.
    void PaintWindow(TCanvasSurface& surface);
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    // Assistive technology invokes a widget's default action; guarded like an event.
    void DoDefaultAction(std::size_t index);
    // Called by a widget of this form whose state has changed: the window, once there is one,
    // tells assistive technology.
    void WidgetStateChanged(const TDrawnWidget& widget) override;

protected:
    // The handlers a stored description may bind events to.
    virtual std::span<const TPublishedMethod> PublishedMethods() const { return {}; }

private:
    void ApplyDescription(const TFormDescription& description);
    template <class Event> Event BindEvent(std::string_view handler) const;
    template <class Handler> void Guarded(Handler&& handler);

    TApplication* m_application{nullptr};
    std::unique_ptr<TFormWindow> m_window;
};

class TApplication : public TObject {
public:
    TApplication();
    ~TApplication() override;

    // 0 unless the program ended through a failure.
    int ExitCode{0};

    // Starts the widget set, then takes the icon registered as "MAINICON", when there is one.
    void Initialize();

    // Creates a form of class T. The reference points at the new form while its description
    // is applied and OnCreate runs; if that fails, the failure is shown, the reference is empty
    // again, and the program will end with a non-zero exit code. The first form created
    // becomes the main form. Once the application has failed or been terminated it does
    // nothing, so a failed start-up shows one box and opens no window.
    template <class T> void CreateForm(T*& reference);

    // Shows the main form and runs the event loop until the main form is closed. Returns at
    // once when there is no main form or the application has been terminated.
    void Run();

    // Ends the event loop with the given exit code.
    void Terminate(int exitCode);
    bool Terminated() const { return m_terminated; }

    TForm* MainForm() const { return m_mainForm; }

    // Shows an exception that escaped an event handler: OK carries on, Cancel ends the program
    // with a non-zero exit code. EAbort is dropped without a word.
    void HandleException(const std::exception& e);

private:
    TWidgetSet& WidgetSet();
    void StartupFailed(const std::exception& e);
    void AddForm(std::unique_ptr<TForm> form);

    std::unique_ptr<TWidgetSet> m_widgetSet;
    std::vector<std::unique_ptr<TForm>> m_forms;
    TForm* m_mainForm{nullptr};
    bool m_terminated{false};
};

template <class T> void TApplication::CreateForm(T*& reference)
{
    if (m_terminated)
        return;
    try {
        auto form = std::make_unique<T>();
        reference = form.get();
        form->Load();
        AddForm(std::move(form));
    } catch (const std::exception& e) {
        reference = nullptr;
        StartupFailed(e);
    }
}

// The process's application object.
extern TApplication* const Application;
