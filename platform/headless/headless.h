// The headless back end: a model of the windowing system that stores what it is told and
// delivers a scripted stream of events, for tests that need no display.
//
// Implements:
// - window bounds, caption and visibility
// - a client-area raster painted by the form
// - invalidation with paints delivered once the queue is empty
// - a screen scale, at which the client area is a raster of device pixels painted by the scale rule
//   and releases arrive at device points, changeable while windows are open
// - mouse releases
// - closing the main window
// - the failure box, whose answers are scripted
// - a start-up that fails on request
// - diagnostics, kept and written to standard error
// - the widgets' state changes that assistive technology is told of
#pragma once

#include "platform/classes.h"
#include "platform/raster/raster.h"
#include "platform/scale.h"

#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class TForm;

// What the model records of one form's window.
struct THeadlessWindow {
    TForm* Form{nullptr};
    int Left{0};
    int Top{0};
    std::string Caption;
    bool Visible{false};
    bool Invalid{false};
    bool Closed{false};
    int PaintCount{0};
    int InvalidateCount{0};
    TRaster Client;                          // in device pixels
    std::vector<std::size_t> StateChanges{}; // the widgets assistive technology was told about
};

// The model's one display: the windows that exist, the queue of input still to deliver and
// what the failure box showed.
class THeadlessDisplay {
public:
    // Input, delivered in order by the event loop or by ProcessMessages. A release is at a
    // device point of the client area.
    void PostMouseUp(TMouseButton button, TShiftState shift, int x, int y);
    void PostClose();

    // Delivers queued input, then paints every visible window that is invalid. Returns false
    // once the main window has been closed or the loop terminated.
    bool ProcessMessages();

    // When not empty, starting the widget set fails with this message, as when a real system
    // has no display to start on.
    std::string InitializeFailure;
    // The answer the failure box gives when the user may choose: true carries on.
    bool CarryOnAfterException{true};
    std::vector<std::string> ShownMessages;
    std::vector<std::string> Diagnostics;
    std::string ApplicationIcon; // the icon file the application set, empty for the default

    // The screen's scale (1 unless set). A change resizes every window's client raster to its
    // form's size at the new scale and repaints it, as a move to another screen does.
    void SetScale(double factor);
    TScale Scale() const { return m_scale; }

    const std::vector<std::unique_ptr<THeadlessWindow>>& Windows() const { return m_windows; }
    THeadlessWindow* WindowOf(const TForm& form) const;

    // Forgets every queued event, what the failure box showed, the diagnostics and any scripted
    // failure, and sets the scale back to 1; windows stay while their forms live.
    void Reset();

    // For the widget set.
    THeadlessWindow& AddWindow(TForm& form);
    void RemoveWindow(const THeadlessWindow& window);
    void Paint(THeadlessWindow& window);
    void Terminate() { m_terminated = true; }
    void SetMainWindow(THeadlessWindow* window)
    {
        m_mainWindow = window;
        m_terminated = false;
    }

private:
    struct TMouseUp {
        TMouseButton Button;
        TShiftState Shift;
        int X;
        int Y;
    };
    struct TClose {};
    using TEvent = std::variant<TMouseUp, TClose>;

    void Deliver(const TEvent& event);

    std::vector<std::unique_ptr<THeadlessWindow>> m_windows;
    std::deque<TEvent> m_queue;
    THeadlessWindow* m_mainWindow{nullptr};
    bool m_terminated{false};
    TScale m_scale;
};

THeadlessDisplay& HeadlessDisplay();
