// The X11 widget set: the connection fed into the shared loop, the form windows, the icon and
// the failure box.
#include "platform/x11/x11.h"

#include "platform/classes.h"
#include "platform/linux/backends.h"
#include "platform/linux/diagnostic.h"
#include "platform/x11/failurebox.h"
#include "platform/x11/formwindow.h"
#include "platform/x11/xlib.h"

#include <string>

TX11WidgetSet::~TX11WidgetSet()
{
    // The bridge may still speak of windows; it goes before the connection.
    DropBridge();
}

void TX11WidgetSet::Initialize()
{
    if (m_connection.Opened())
        return;
    m_connection.Open();
    SetBridge(CreateAccessibilityBridge([](const std::string& line) { WriteDiagnosticLine(line); },
                                        ApplicationTitle()));
}

TX11FormWindow* TX11WidgetSet::MainWindow() const
{
    return static_cast<TX11FormWindow*>(TLinuxWidgetSet::MainWindow());
}

std::vector<Window> TX11WidgetSet::FormHandles() const
{
    std::vector<Window> handles;
    for (TLinuxFormWindow* window : FormWindows())
        handles.push_back(static_cast<TX11FormWindow*>(window)->Handle());
    return handles;
}

// Only the file's directory is read here: decoding its images is most of the program's start-up
// work, so it waits until the first frame is on the screen (MainFrameShown), and a window manager
// picks the property up when it changes.
bool TX11WidgetSet::SetApplicationIcon(std::string_view iconFile)
{
    return m_connection.SetApplicationIcon(iconFile, FormHandles());
}

// The icon holds the server while it goes in: it starts only once the server has taken the frame
// (a round trip), so that the frame's damage has gone out to a compositor before the server is
// held.
void TX11WidgetSet::MainFrameShown()
{
    Xlib().Sync(m_connection.XDisplay(), False);
    if (TAccessibilityBridge* bridge = Bridge())
        bridge->FirstFrameShown();
    m_connection.ShowIcon(FormHandles());
}

std::unique_ptr<TLinuxFormWindow> TX11WidgetSet::MakeFormWindow(TForm& form, bool isMain)
{
    if (!m_connection.Opened())
        throw Exception("Cannot create a window: there is no display");
    return std::make_unique<TX11FormWindow>(*this, m_connection, form, isMain);
}

// Flushing may read events into Xlib's queue, where poll() would not see them, so the queue is
// checked after the flush and before sleeping.
bool TX11WidgetSet::DispatchWaiting(const bool* done)
{
    Display* display = m_connection.XDisplay();
    while (Xlib().Pending(display) > 0) {
        XEvent event;
        Xlib().NextEvent(display, &event);
        if (m_connection.Deliver(event))
            for (TLinuxFormWindow* window : FormWindows())
                window->Invalidate();
        if (LoopEnds(done))
            return false;
    }
    return true;
}

bool TX11WidgetSet::ReadyToWait()
{
    Xlib().Flush(m_connection.XDisplay());
    return Xlib().EventsQueued(m_connection.XDisplay(), QueuedAfterReading) == 0;
}

pollfd TX11WidgetSet::WaitDescriptor()
{
    return {ConnectionNumber(m_connection.XDisplay()), POLLIN, 0};
}

bool TX11WidgetSet::ShowFailureBox(std::string_view message, bool canContinue)
{
    // The box may come before the main window's first frame; it carries the icon too.
    m_connection.ShowIcon(FormHandles());
    const TX11FormWindow* main = MainWindow();
    return ::ShowFailureBox(*this, m_connection, main ? main->Handle() : None,
                            main ? main->ClientPlace() : std::nullopt, message, canContinue,
                            main ? main->Scale() : m_connection.Scale());
}

std::unique_ptr<TWidgetSet> CreateX11WidgetSet()
{
    return std::make_unique<TX11WidgetSet>();
}
