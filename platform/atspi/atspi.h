// The AT-SPI2 bridge of both Linux back ends (X11, Wayland): form windows and their drawn widgets
// as accessible objects on the accessibility bus, started only when assistive technology asks for
// them.
//
// Implements:
// - the watch of the desktop's accessibility status on the session bus (and the FORM1_ACCESSIBILITY
//   override)
// - the connection to the accessibility bus and the embedding of the application root with the
//   registry
// - the objects (application, one frame per window, one toggle button per drawn widget) with
//   Accessible, Application, Component and Action
// - the cache object
// - state, window and children events
// - key events passed to the registry's device event controller
//
// Everything runs on the back end's poll() loop through sd-bus: no thread, no call that waits for a
// reply (every member is callable by anyone, so sd-bus never asks the bus daemon who a caller is
// before it answers). Signals are believed only from the connection that owns them.
#pragma once

#include "platform/atspi/atspi_inflow.h"
#include "platform/atspi/bridge.h"

#include "platform/atspi/sdbus_loader.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class TAtspiBridge;

// One exported object. Its path stays the same for as long as the object exists; each window's
// objects get numbers that no earlier window had, so a client's stale path names no later object.
struct TAtspiNode {
    enum class TKind { Root, Frame, Widget };
    TKind Kind{TKind::Root};
    TAtspiBridge* Bridge{nullptr};
    TAccessibleWindow* Window{nullptr}; // frames and widgets
    std::size_t Index{0};               // widgets: the place in the form's list
    std::string Path;
};

// How an object is named on the bus: the connection's unique name and the object's path.
struct TAtspiReference {
    std::string Name;
    std::string Path;
};

class TAtspiBridge final : public TAccessibilityBridge {
public:
    TAtspiBridge(void (*diagnostic)(const std::string& line), std::string applicationName);
    ~TAtspiBridge() override;
    TAtspiBridge(const TAtspiBridge&) = delete;
    TAtspiBridge& operator=(const TAtspiBridge&) = delete;

    void AddPollDescriptors(std::vector<pollfd>& descriptors, int& timeoutMs) override;
    void Dispatch() override;
    void WindowShown(TAccessibleWindow& window) override;
    void WindowGone(TAccessibleWindow& window) override;
    void WidgetStateChanged(TAccessibleWindow& window, std::size_t index) override;
    void ActiveChanged(TAccessibleWindow& window, bool active) override;
    void KeyEvent(TAccessibleWindow& window, const TAccessibleKey& event) override;
    void FirstFrameShown() override;

    // For the objects' method handlers (atspi_objects.cpp).
    // The object at a path, or null when there is none (any more).
    TAtspiNode* Node(const char* path);
    const TAtspiNode& Root() const { return m_root; }
    const std::string& ApplicationName() const { return m_applicationName; }
    TAtspiReference Reference(const TAtspiNode& node) const;
    TAtspiReference NullReference() const;
    TAtspiReference Desktop() const;
    // The root's children: the frames of the windows shown, in the order they were shown.
    std::vector<const TAtspiNode*> Frames() const;
    // A frame's children: its widgets topmost first (docs/accessibility.md says why).
    std::vector<const TAtspiNode*> Widgets(const TAtspiNode& frame);
    // The widget node of a form's list place, or null when the form has no such widget.
    const TAtspiNode* WidgetNode(const TAtspiNode& frame, std::size_t index);
    const TAtspiNode* FrameOf(const TAtspiNode& widget) const;
    std::int32_t ApplicationId{0}; // set by the registry
    // Runs a widget's default action once the current message has been answered. False, and
    // nothing done, while the widget's window takes no input (a modal box is up).
    bool QueueAction(const TAtspiNode& widget);

private:
    struct TWindowEntry {
        TAccessibleWindow* Window{nullptr};
        TAtspiNode Frame;
        std::vector<std::unique_ptr<TAtspiNode>> Widgets;
    };
    struct TAction {
        std::string Path; // of the widget, which may be gone by the time the action runs
    };
    enum class TMode { Watch, Forced, Off };
    struct TEnds {
        int In, Out; // what sd-bus reads and what it writes
    };

    void StartStatusWatch();
    void QueryStatus();
    void RequestAddress();
    void ConnectAccessibilityBus(const std::string& address);
    void Embed();
    void DropAccessibilityBus();
    void DropSessionBus();
    void RunActions();
    void ProcessMessages(sd_bus* bus, bool& dead, bool runActions);
    TEnds EndsOf(sd_bus* bus) const;
    // More answers wait to be written than are let wait: no more calls are taken.
    static bool Backlogged(sd_bus* bus);
    void ReturnMemory();
    TWindowEntry* EntryOf(const TAccessibleWindow& window);
    void EnsureWidgetNodes(TWindowEntry& entry);
    bool Exporting() const;
    void EmitStateChanged(const TAtspiNode& node, const char* state, bool on);
    void EmitChildrenChanged(const char* change, std::size_t index, const TAtspiNode& child);
    void EmitWindowEvent(const TAtspiNode& frame, const char* member);

    static int OnStatus(sd_bus_message* reply, void* self, sd_bus_error* error);
    static int OnStatusChanged(sd_bus_message* signal, void* self, sd_bus_error* error);
    static int OnBusOwnerChanged(sd_bus_message* signal, void* self, sd_bus_error* error);
    static int OnAddress(sd_bus_message* reply, void* self, sd_bus_error* error);
    static int OnRegistryOwnerChanged(sd_bus_message* signal, void* self, sd_bus_error* error);
    static int OnEmbedReady(sd_bus_message* reply, void* self, sd_bus_error* error);
    static int OnEmbedded(sd_bus_message* reply, void* self, sd_bus_error* error);

    void (*m_diagnostic)(const std::string& line);
    std::string m_applicationName;
    TMode m_mode{TMode::Watch};
    bool m_started{false};
    sd_bus* m_session{nullptr};
    bool m_sessionDead{false};
    bool m_addressPending{false};
    std::string m_launcherOwner;            // the unique name that owns org.a11y.Bus, once known
    sd_bus* m_bus{nullptr};                 // the accessibility bus, while connected
    std::unique_ptr<TAtspiInflow> m_inflow; // what that bus sends, on its way to m_bus
    bool m_busDead{false};
    bool m_embedPending{false};
    bool m_embedded{false};
    TAtspiReference m_desktop;
    TAtspiNode m_root;
    std::vector<std::unique_ptr<TWindowEntry>> m_windows;
    std::unordered_map<std::string, TAtspiNode*> m_nodes; // by path, every object but the root
    std::uint64_t m_nextWindowNumber{1};
    std::vector<TAction> m_actions;
    bool m_busy{false}; // messages were processed since memory was last handed back
};

// Registers the objects' interfaces and the cache object on a new accessibility bus connection
// (atspi_objects.cpp). Returns a negative errno-style code on failure.
int ExportAtspiObjects(sd_bus* bus, TAtspiBridge& bridge);
