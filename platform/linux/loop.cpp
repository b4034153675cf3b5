// The Linux back ends' event loop and form windows' bookkeeping.
#include "platform/linux/loop.h"

#include "platform/forms.h"
#include "platform/linux/diagnostic.h"

#include <algorithm>
#include <cerrno>
#include <string>

void TLinuxFormWindow::WidgetStateChanged(std::size_t index)
{
    if (TAccessibilityBridge* bridge = m_owner.Bridge())
        bridge->WidgetStateChanged(*this, index);
}

std::string TLinuxFormWindow::Title() const
{
    return m_form.Caption;
}

bool TLinuxFormWindow::Enabled() const
{
    return !m_owner.Modal();
}

void TLinuxFormWindow::Focus(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (TAccessibilityBridge* bridge = m_owner.Bridge())
        bridge->ActiveChanged(*this, active);
}

std::unique_ptr<TFormWindow> TLinuxWidgetSet::CreateFormWindow(TForm& form)
{
    const bool isMain = !m_hasMainWindow;
    std::unique_ptr<TLinuxFormWindow> window = MakeFormWindow(form, isMain);
    m_formWindows.push_back(window.get());
    if (isMain) {
        m_mainWindow = window.get();
        m_hasMainWindow = true;
    }
    return window;
}

void TLinuxWidgetSet::FormWindowGone(TLinuxFormWindow& window)
{
    std::erase(m_formWindows, &window);
    if (m_mainWindow == &window)
        m_mainWindow = nullptr;
}

void TLinuxWidgetSet::Run(TForm& mainForm)
{
    if (!Connected() || !m_mainWindow || &m_mainWindow->Form() != &mainForm)
        return;
    while (!LoopEnds(nullptr))
        PumpOnce(nullptr);
}

void TLinuxWidgetSet::RunModal(const bool& done)
{
    ++m_modalDepth;
    while (!LoopEnds(&done))
        PumpOnce(&done);
    --m_modalDepth;
}

bool TLinuxWidgetSet::LoopEnds(const bool* done) const
{
    if (m_terminated)
        return true;
    if (done)
        return *done;
    return !m_mainWindow || m_mainWindow->Closed();
}

void TLinuxWidgetSet::PaintDue()
{
    for (std::size_t i = 0; i < m_formWindows.size() && !m_terminated; ++i)
        m_formWindows[i]->PaintIfDue();
}

// Every waiting event first, then the paints, then sleep; an event that ends the loop ends it at
// once, not after the next one.
void TLinuxWidgetSet::PumpOnce(const bool* done)
{
    for (;;) {
        if (!DispatchWaiting(done))
            return;
        PaintDue();
        if (LoopEnds(done))
            return;
        if (ReadyToWait())
            break;
    }
    // The connection first, then the back end's own descriptors, then the accessibility
    // bridge's.
    std::vector<pollfd> descriptors = std::move(m_descriptors);
    descriptors.assign(1, WaitDescriptor());
    AddOwnDescriptors(descriptors);
    const std::size_t own = descriptors.size() - 1;
    int timeoutMs = -1;
    if (m_bridge)
        m_bridge->AddPollDescriptors(descriptors, timeoutMs);
    if (poll(descriptors.data(), descriptors.size(), timeoutMs) < 0 && errno != EINTR)
        WriteDiagnostic("Waiting for events failed: errno " + std::to_string(errno));
    Woken(descriptors[0].revents);
    if (own > 0)
        OwnDescriptorsWoken(std::span<const pollfd>(descriptors).subspan(1, own));
    m_descriptors = std::move(descriptors);
    if (m_bridge)
        m_bridge->Dispatch();
}

bool TLinuxWidgetSet::ShowException(std::string_view message, bool canContinue)
{
    if (Connected()) {
        try {
            // Shown even when the program cannot carry on: only then is OK its one answer.
            const bool carryOn = ShowFailureBox(message, canContinue);
            return canContinue && carryOn;
        } catch (const std::exception& e) {
            WriteDiagnosticLine(std::string("Cannot show a failure box: ") + e.what());
        }
    }
    // No connection to show it on, or no box could be made there.
    WriteDiagnosticLine(message);
    return false;
}

void TLinuxWidgetSet::WriteDiagnostic(std::string_view line)
{
    WriteDiagnosticLine(line);
}
