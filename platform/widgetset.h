// What a back end provides to the class library: the windowing system's start-up, one window
// per form, the event loop, the box that shows a failure and the channel for diagnostics.
//
// Each executable links exactly one back end, which defines CreateWidgetSet(). A back end must:
// - take the first form window it makes for the main one, whose close ends Run;
// - keep each form's Width and Height at its client area's size, and call its PaintWindow for
//   every paint, covering the client area whole;
// - call the form's MouseUp for a release of the left, right or middle button inside the client
//   area, or outside it while a left press that began inside is held (as a captured mouse on
//   Windows), and for none while a failure box is up;
// - while a failure box is up, run the loop inside ShowException: the form windows paint on but
//   take no input and cannot be closed.
// Both Linux back ends do the loop's and the windows' bookkeeping, and apply the press rule,
// through platform/linux (loop.h, pointercapture.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

class TForm;

// The window of one form, made by the back end for a form whose description has been applied.
class TFormWindow {
public:
    virtual ~TFormWindow() = default;

    // Shows the window; it gets its first paint soon after.
    virtual void Show() = 0;
    // Asks for the whole window, background included, to be painted again later.
    virtual void Invalidate() = 0;
    // Tells assistive technology that the described state of the form's widget has changed.
    virtual void WidgetStateChanged(std::size_t index) = 0;
};

class TWidgetSet {
public:
    virtual ~TWidgetSet() = default;

    // Starts the windowing system: the window class, the application's own window. Throws
    // Exception when that is not possible.
    virtual void Initialize() = 0;

    // Sets the application icon from an icon file's bytes; an empty one restores the default.
    // Returns false, leaving the icon as it was, when the bytes are not a usable icon. The bytes
    // must stay as they are for the widget set's life (the registry's values do): a widget set
    // that decodes them late, or again for a window made later, keeps the view, not a copy.
    virtual bool SetApplicationIcon(std::string_view iconFile) = 0;

    // Creates the window of a form whose description has been applied.
    virtual std::unique_ptr<TFormWindow> CreateFormWindow(TForm& form) = 0;

    // Runs the event loop until the main form is closed or Terminate is called.
    virtual void Run(TForm& mainForm) = 0;

    // Ends the event loop at the next chance; callable from inside a handler.
    virtual void Terminate() = 0;

    // Shows a failure's message. With canContinue the user chooses between carrying on (true)
    // and ending the program (false); without it there is only an OK button and the result is
    // false. May be called before Initialize, or after it failed.
    virtual bool ShowException(std::string_view message, bool canContinue) = 0;

    // Writes one line for whoever watches the program from outside (a debugger, a log), never
    // for the user. May be called at any time.
    virtual void WriteDiagnostic(std::string_view line) = 0;
};

std::unique_ptr<TWidgetSet> CreateWidgetSet();
