// The event loop and the form windows' bookkeeping that both Linux back ends share: a back end
// feeds the loop with its connection's descriptor and its events through the hooks below.
//
// Implements:
// - Run until the main window closes, RunModal until a box is answered, Terminate from anywhere;
// - the modal depth, during which the form windows take no input;
// - the list of form windows and the main one, each forgotten when it goes;
// - one pass of the loop: every waiting event, the due paints, then one poll() over the
//   connection, the back end's own descriptors and the accessibility bridge's;
// - diagnostics as lines on standard error.
#pragma once

#include "platform/atspi/bridge.h"
#include "platform/widgetset.h"

#include <poll.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

class TLinuxWidgetSet;

// A form's window as the loop and the accessibility bridge see it.
class TLinuxFormWindow : public TFormWindow, public TAccessibleWindow {
public:
    TLinuxFormWindow(TLinuxWidgetSet& widgetSet, TForm& form) : m_form(form), m_owner(widgetSet) {}

    void WidgetStateChanged(std::size_t index) final;
    TForm& Form() const final { return m_form; }
    std::string Title() const final;
    bool Active() const final { return m_active; }
    bool Enabled() const final;

    // Closed by the user or the system; the main window's close ends the loop.
    virtual bool Closed() const = 0;
    // Called once no event waits: paints the window when something is due and it can be shown.
    virtual void PaintIfDue() = 0;

protected:
    // The keyboard's focus came or went: told to the bridge when it changes.
    void Focus(bool active);

    TForm& m_form;

private:
    TLinuxWidgetSet& m_owner;
    bool m_active{false};
};

class TLinuxWidgetSet : public TWidgetSet {
public:
    std::unique_ptr<TFormWindow> CreateFormWindow(TForm& form) final;
    void Run(TForm& mainForm) final;
    void Terminate() final { m_terminated = true; }
    // Shows the box (ShowFailureBox) where there is a connection, else writes the message.
    bool ShowException(std::string_view message, bool canContinue) override;
    void WriteDiagnostic(std::string_view line) override;

    // For the windows.
    TLinuxFormWindow* MainWindow() const { return m_mainWindow; }
    // The accessibility bridge, or null when the build has none.
    TAccessibilityBridge* Bridge() const { return m_bridge.get(); }
    // Replaces the bridge Initialize made; for tests that watch what the windows tell it.
    void SetBridge(std::unique_ptr<TAccessibilityBridge> bridge) { m_bridge = std::move(bridge); }
    // While a modal box is up, the form windows take no input.
    bool Modal() const { return m_modalDepth > 0; }
    bool Terminated() const { return m_terminated; }
    // Runs the loop until done turns true or the program is terminated; for modal boxes.
    void RunModal(const bool& done);
    // Called by a form window's destructor.
    virtual void FormWindowGone(TLinuxFormWindow& window);
    // Called once the main window's first frame has been put on the screen.
    virtual void MainFrameShown() = 0;

protected:
    TLinuxWidgetSet() = default;
    ~TLinuxWidgetSet() override = default;

    const std::vector<TLinuxFormWindow*>& FormWindows() const { return m_formWindows; }
    // Drops the bridge before the connection it may still talk about goes.
    void DropBridge() { m_bridge.reset(); }
    // Until the modal box's done, or without one until the main window closes; either way until
    // the program is terminated.
    bool LoopEnds(const bool* done) const;
    // Paints every form window that is due; a paint may open a failure box, whose loop paints
    // too and may close a window.
    virtual void PaintDue();

    // Shows the failure box and runs the loop until it is answered: true for OK. Throws when no
    // box can be made.
    virtual bool ShowFailureBox(std::string_view message, bool canContinue) = 0;
    // Whether there is a connection to make windows on and run the loop over.
    virtual bool Connected() const = 0;
    // Makes the window of a form; throws Exception when there is no connection or no window.
    virtual std::unique_ptr<TLinuxFormWindow> MakeFormWindow(TForm& form, bool isMain) = 0;
    // Hands every event that waits to its window without blocking; false when one of them
    // ended the loop (LoopEnds(done)), which ends this pass at once.
    virtual bool DispatchWaiting(const bool* done) = 0;
    // After the paints: sends the requests, and says whether the loop may sleep now, with no
    // event read meanwhile that the poll would not see.
    virtual bool ReadyToWait() = 0;
    // The connection's descriptor and what to wait for on it.
    virtual pollfd WaitDescriptor() = 0;
    // After the poll, with what it saw on the connection's descriptor.
    virtual void Woken(short revents) = 0;
    // Descriptors of the back end's own beside the connection's (its timers), none by default;
    // after the poll, and after Woken, what it saw on them, in the order they were added.
    virtual void AddOwnDescriptors(std::vector<pollfd>&) {}
    virtual void OwnDescriptorsWoken(std::span<const pollfd>) {}

private:
    void PumpOnce(const bool* done);

    std::unique_ptr<TAccessibilityBridge> m_bridge;
    // The poll list's memory, kept between waits so that a wait allocates nothing; a wait inside
    // another (a modal loop) finds it taken and makes its own.
    std::vector<pollfd> m_descriptors;
    std::vector<TLinuxFormWindow*> m_formWindows;
    TLinuxFormWindow* m_mainWindow{nullptr};
    bool m_hasMainWindow{false};
    bool m_terminated{false};
    int m_modalDepth{0};
};
