// What a form's drawn widgets tell assistive technology, in neutral terms that each back end turns
// into its own system's accessible objects, and the hit test that mouse releases share with it.
#pragma once

#include "graphics.h"

#include <cstdint>
#include <string_view>

enum class TAccessibleRole : std::uint8_t { ToggleButton };

struct TAccessibleDescription {
    TAccessibleRole Role{TAccessibleRole::ToggleButton};
    std::string_view Name;          // what a screen reader says; empty when the widget has none
    bool Pressed{false};            // a toggle button that is down
    TRect Bounds;                   // in client coordinates
    std::string_view DefaultAction; // the name of what DoDefaultAction does
};

class TDrawnWidget;

// Whom a drawn widget tells that what it describes has changed: the form that shows it, which
// passes the news on to its window.
class TWidgetHost {
public:
    // Called by the widget right after the change, before any handler of its own runs.
    virtual void WidgetStateChanged(const TDrawnWidget& widget) = 0;

protected:
    ~TWidgetHost() = default;
};

// A widget that a form draws and hit-tests itself, as the class library sees it.
class TDrawnWidget {
public:
    // The rectangle, in client coordinates; a point on its edge lines is not inside.
    virtual TRect BoundsRect() const = 0;
    virtual TAccessibleDescription Describe() const = 0;
    // Does what a click does, to this widget even where another one lies over it.
    virtual void DoDefaultAction() = 0;

    // The form that shows the widget, set by whoever adds it there. A widget without one tells
    // no one of its changes.
    TWidgetHost* Host{nullptr};

protected:
    ~TDrawnWidget() = default;

    // Every change of what Describe() says goes through here, however it was brought about.
    void StateChanged() const
    {
        if (Host)
            Host->WidgetStateChanged(*this);
    }
};

// Strictly inside: the four edge lines belong to whatever lies below.
constexpr bool StrictlyContains(const TRect& rect, int x, int y)
{
    return rect.Left < x && x < rect.Right && rect.Top < y && y < rect.Bottom;
}
