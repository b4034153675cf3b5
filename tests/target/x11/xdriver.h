// What the X11 window tests share: waiting for a state the loop's thread reaches, reading the
// screen's pixels, and a driver thread acting as the user while the widget set runs its loop.
#pragma once

#include <gtest/gtest.h>

#include "platform/raster/raster.h"
#include "platform/x11/formwindow.h"
#include "platform/x11/x11.h"

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <thread>

// True once the condition holds, false when it has not within 5 s.
inline bool WaitFor(const std::function<bool()>& condition)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The screen's colour (0x00BBGGRR) of a 24-bit TrueColor pixel.
inline TColor ColorOf(unsigned long pixel)
{
    return static_cast<TColor>((pixel & 0xFF) << 16 | (pixel & 0xFF00) | (pixel >> 16 & 0xFF));
}

// Asks the window to close as a window manager does, through WM_DELETE_WINDOW.
inline void CloseWindow(Display* x, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    XSendEvent(x, window, False, NoEventMask, &event);
    XSync(x, False);
}

// Runs the widget set's loop for the shown form while a user, made on a thread of its own with a
// connection of its own, waits for the first paint, acts, and closes the window.
template <class TUser, class TProbe>
void RunDriven(TX11WidgetSet& widgetSet, TProbe& form, const std::function<void(TUser&)>& act)
{
    const Window window = widgetSet.MainWindow()->Handle();
    std::thread driver([&] {
        TUser user(form, window);
        EXPECT_TRUE(WaitFor([&] { return form.Paints() > 0; })) << "no first paint";
        act(user);
        user.Close();
    });
    widgetSet.Run(form);
    driver.join();
}
