// The Linux program's choice of back end at start-up: Wayland when a compositor answers, else X11,
// unless FORM1_BACKEND forces one.
#include "platform/classes.h"
#include "platform/linux/backends.h"
#include "platform/linux/diagnostic.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Neither protocol answered: a widget set whose start-up fails with the reasons of both, and
// which writes everything else as lines on standard error.
class TUnreachableWidgetSet : public TWidgetSet {
public:
    explicit TUnreachableWidgetSet(std::string reason) : m_reason(std::move(reason)) {}

    void Initialize() override { throw Exception(m_reason); }
    bool SetApplicationIcon(std::string_view) override { return false; }
    std::unique_ptr<TFormWindow> CreateFormWindow(TForm&) override { throw Exception(m_reason); }
    void Run(TForm&) override {}
    void Terminate() override {}
    bool ShowException(std::string_view message, bool) override
    {
        WriteDiagnosticLine(message);
        return false;
    }
    void WriteDiagnostic(std::string_view line) override { WriteDiagnosticLine(line); }

private:
    std::string m_reason;
};

// Whether the environment names a compositor at all: as other toolkits do, a session without
// WAYLAND_DISPLAY (or a socket handed down in WAYLAND_SOCKET) is not taken for a Wayland one.
bool WaylandNamed()
{
    for (const char* name : {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"})
        if (const char* value = std::getenv(name); value && *value)
            return true;
    return false;
}

} // namespace

std::unique_ptr<TWidgetSet> CreateWidgetSet()
{
    const char* forced = std::getenv("FORM1_BACKEND");
    const std::string_view choice = forced ? forced : "";
    // A forced back end's start-up says itself why it cannot connect.
    if (choice == "wayland")
        return CreateWaylandWidgetSet();
    if (choice == "x11")
        return CreateX11WidgetSet();
    if (!choice.empty())
        WriteDiagnosticLine("FORM1_BACKEND is \"" + std::string(choice) +
                            "\", neither wayland nor x11; ignored");

    std::string wayland = "WAYLAND_DISPLAY is not set";
    if (WaylandNamed()) {
        auto widgetSet = CreateWaylandWidgetSet();
        try {
            widgetSet->Initialize();
            return widgetSet;
        } catch (const std::exception& e) {
            wayland = e.what();
        }
    }
    auto widgetSet = CreateX11WidgetSet();
    try {
        widgetSet->Initialize();
        return widgetSet;
    } catch (const std::exception& e) {
        return std::make_unique<TUnreachableWidgetSet>(
            "Neither Wayland nor X11 is reachable: " + wayland + "; " + e.what());
    }
}
