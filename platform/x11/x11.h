// The X11 back end: the class library's windows, painting and event loop on Xlib.
//
// Implements:
// - the widget set over one connection (connection.h) and the shared loop
//   (platform/linux/loop.h), which it feeds with the X connection's descriptor and events,
//   painting damaged windows once no event waits;
// - the form windows (formwindow.h), made here and painted on a surface (surface.h);
// - the application icon, set on every window once the main window's first frame shows;
// - the failure box (failurebox.h), shown on the display, else written on standard error;
// - the accessibility bridge (platform/atspi/bridge.h), started with the widget set.
#pragma once

#include "platform/linux/loop.h"
#include "platform/x11/connection.h"

#include <X11/Xlib.h>

#include <memory>
#include <string_view>
#include <vector>

class TX11FormWindow;

class TX11WidgetSet : public TLinuxWidgetSet {
public:
    TX11WidgetSet() = default;
    ~TX11WidgetSet() override;
    TX11WidgetSet(const TX11WidgetSet&) = delete;
    TX11WidgetSet& operator=(const TX11WidgetSet&) = delete;

    void Initialize() override;
    bool SetApplicationIcon(std::string_view iconFile) override;
    void MainFrameShown() override;

    TX11Connection& Connection() { return m_connection; }
    Display* XDisplay() const { return m_connection.XDisplay(); }
    // Every form window is one of this back end's.
    TX11FormWindow* MainWindow() const;

protected:
    bool ShowFailureBox(std::string_view message, bool canContinue) override;
    bool Connected() const override { return m_connection.Opened(); }
    std::unique_ptr<TLinuxFormWindow> MakeFormWindow(TForm& form, bool isMain) override;
    bool DispatchWaiting(const bool* done) override;
    bool ReadyToWait() override;
    pollfd WaitDescriptor() override;
    void Woken(short) override {}

private:
    std::vector<Window> FormHandles() const;

    TX11Connection m_connection;
};
