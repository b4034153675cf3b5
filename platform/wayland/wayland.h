// The Wayland back end: the class library's windows, painting and event loop on libwayland.
//
// Implements:
// - the connection to the compositor, refused with one line naming what is missing when it lacks
//   wl_compositor, wl_shm or xdg_wm_base; one line and exit code 1 when the compositor goes away
//   or reports a protocol error (naming the interface and the code);
// - its globals for the windows (connection.h), and the one list of windows (window.h): the form
//   windows (formwindow.h) and the failure box (failurebox.h), painted by the loop and found by
//   the seat (seat.h);
// - the accessibility bridge, started after the first frame as on X11, its descriptors in the
//   loop's poll();
// - the application icon file checked as on X11, while the compositor shows the desktop file's
//   icon;
// - the system colours, which are the defaults, since Wayland has no resource database;
// - the event loop, one poll() on the connection and the seat's key repeat timer, painting due
//   windows once no event waits;
// - the sizes of the outputs there are, which the failure box must fit in.
#pragma once

#include "platform/linux/loop.h"
#include "platform/raster/raster.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct libdecor;
struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_registry;
struct wl_shm;
struct wp_fractional_scale_manager_v1;
struct wp_viewporter;
struct xdg_wm_base;
struct zxdg_decoration_manager_v1;

class TWaylandFormWindow;
class TWaylandSeat;

class TWaylandWidgetSet : public TLinuxWidgetSet, private TWaylandConnection {
public:
    TWaylandWidgetSet();
    ~TWaylandWidgetSet() override;
    TWaylandWidgetSet(const TWaylandWidgetSet&) = delete;
    TWaylandWidgetSet& operator=(const TWaylandWidgetSet&) = delete;

    // Connects to the compositor and binds its globals; throws Exception naming the compositor
    // and what is missing. Initialize does it when it has not been done.
    void Connect();

    void Initialize() override;
    bool SetApplicationIcon(std::string_view iconFile) override;
    bool ShowException(std::string_view message, bool canContinue) override;
    void MainFrameShown() override;

    // The main form's window, or null.
    TWaylandFormWindow* MainWindow() const;
    // The smallest output's size in surface coordinates, or nothing while no output has told.
    std::optional<TClientSize> OutputSize() const;

    // Called by the listeners.
    void Global(wl_registry* registry, std::uint32_t name, const char* interface,
                std::uint32_t version);
    void GlobalRemove(std::uint32_t name);
    void ShmFormat(std::uint32_t format);
    void OutputMode(wl_output* output, std::int32_t width, std::int32_t height);
    void OutputScale(wl_output* output, std::int32_t scale);
    void OutputTransform(wl_output* output, std::int32_t transform);
    // The output's properties are all told: the windows on it take its scale.
    void OutputDone(wl_output* output);

    // Ends the program with one line: the connection failed, the compositor went away, or a
    // protocol error.
    [[noreturn]] void ConnectionFailed();

protected:
    bool ShowFailureBox(std::string_view message, bool canContinue) override;
    bool Connected() const override { return m_display != nullptr; }
    std::unique_ptr<TLinuxFormWindow> MakeFormWindow(TForm& form, bool isMain) override;
    // A box opened from inside a listener runs the loop inside the dispatch, which libwayland
    // allows; one opened from inside a paint runs it too, so no read is prepared while painting.
    bool DispatchWaiting(const bool* done) override;
    // Every window, in the order they were made.
    void PaintDue() override;
    // prepare_read guards against events read by another path between the check and the poll.
    bool ReadyToWait() override;
    pollfd WaitDescriptor() override;
    void Woken(short revents) override;
    // The seat's key repeat timer.
    void AddOwnDescriptors(std::vector<pollfd>& descriptors) override;
    void OwnDescriptorsWoken(std::span<const pollfd> descriptors) override;

private:
    // What the windows see of the connection.
    wl_display* Display() const override { return m_display; }
    wl_compositor* Compositor() const override { return m_compositor; }
    wl_shm* Shm() const override { return m_shm; }
    xdg_wm_base* WmBase() const override { return m_wmBase; }
    zxdg_decoration_manager_v1* DecorationManager() const override { return m_decorationManager; }
    libdecor* Decorator() override;
    wp_fractional_scale_manager_v1* FractionalScaleManager() const override
    {
        return m_viewporter ? m_fractionalScaleManager : nullptr;
    }
    wp_viewporter* Viewporter() const override
    {
        return m_fractionalScaleManager ? m_viewporter : nullptr;
    }
    bool Xbgr() const override { return m_xbgr; }
    const TSystemColors& SystemColors() const override { return m_systemColors; }
    int OutputScale(wl_output* output) const override;
    unsigned FailuresShown() const override { return m_failuresShown; }
    void WindowMade(TWaylandWindow& window) override;
    void WindowGone(TWaylandWindow& window) override;
    TWaylandConnection& Connection() { return *this; }

    std::string m_name; // the compositor's socket as the user named it
    wl_display* m_display{nullptr};
    wl_registry* m_registry{nullptr};
    wl_compositor* m_compositor{nullptr};
    wl_shm* m_shm{nullptr};
    xdg_wm_base* m_wmBase{nullptr};
    zxdg_decoration_manager_v1* m_decorationManager{nullptr};
    libdecor* m_decorator{nullptr};
    wp_fractional_scale_manager_v1* m_fractionalScaleManager{nullptr};
    wp_viewporter* m_viewporter{nullptr};
    bool m_xbgr{false};
    bool m_initialized{false};
    TSystemColors m_systemColors{DefaultSystemColors()};
    unsigned m_failuresShown{0};
    // Every window: the form windows and the failure box.
    std::vector<TWaylandWindow*> m_windows;
    std::unique_ptr<TWaylandSeat> m_seat;
    struct TOutput {
        wl_output* Output{nullptr};
        std::uint32_t Name{0};            // the registry's, by which its removal names it
        std::int32_t Width{0}, Height{0}; // the current mode, in pixels
        std::int32_t Scale{1};            // as told, taken at the next done
        std::int32_t DoneScale{1};        // the one windows use
        bool Turned{false};               // a quarter turn: its width is its mode's height
    };
    std::vector<TOutput> m_outputs;
};
