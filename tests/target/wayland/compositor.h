// A compositor of the tests' own on the Wayland wire, for cases a real one cannot be made to
// play: configures of any size, keymaps of any file, outputs that come and go, frames withheld,
// and a compositor that goes away.
//
// Implements:
// - wl_compositor (version 4), wl_shm (libwayland's own, with XBGR8888 beside the two every
//   compositor has), xdg_wm_base with its pings, xdg-decoration (the compositor draws the frames,
//   so no client needs a frame drawer), wl_seat with a pointer and a keyboard (keys held or not,
//   repeat_info as told), and wl_outputs with a scale each, which a surface enters and leaves as
//   the test says, and where asked, wp_fractional_scale_manager_v1 with wp_viewporter
// - one Unix socket in a directory of the compositor's own, served on a thread of its own
//
// What a toplevel shows is kept as a compositor keeps it: each committed buffer's damaged part
// copied into the window's picture, the buffer released at once; frame callbacks answered at the
// commit unless withheld.
#pragma once

#include "harness/image.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct wl_display;

class TTestCompositor {
public:
    struct TKeymap {
        int Fd{-1}; // the test's: the compositor sends a copy
        std::uint32_t Size{0};
    };
    struct TOutputMode {
        int Width{0}, Height{0};
        int Scale{1};
    };
    struct TOptions {
        std::vector<TOutputMode> Outputs{{1920, 1080}};
        // Sent to each keyboard when it is made; a working one of the compositor's by default.
        std::optional<TKeymap> Keymap;
        // wp_fractional_scale_manager_v1 and wp_viewporter offered.
        bool FractionalScale{false};
        // xdg-decoration offered: the compositor draws the frames, and the client needs no
        // library to draw them.
        bool ServerDecorations{true};
    };

    // A toplevel as the compositor sees it, in the order the client made them.
    struct TWindow {
        std::string Title;
        bool Gone{false};
        TImage Picture;            // nothing until a buffer is committed
        unsigned BufferCommits{0}; // commits that carried a buffer
        int BufferScale{1};        // as the client set it for the last buffer committed
        // The viewport's destination with that buffer; -1 for none.
        int DestinationWidth{-1}, DestinationHeight{-1};
        std::uint32_t ConfigureSent{0};
        std::uint32_t Acked{0};          // the last configure acknowledged
        std::uint32_t AckedCommitted{0}; // the last configure acknowledged and committed since
    };
    // The pointer's cursor as the client last set it: its surface's last buffer.
    struct TCursor {
        unsigned Sets{0};        // set_cursor requests with a surface
        int Width{0}, Height{0}; // of the buffer, 0 for none
        int Scale{1};
        int HotspotX{0}, HotspotY{0};
        std::uint32_t Pixel{0}; // its first pixel, as the client wrote it
    };
    struct TState {
        std::vector<TWindow> Windows;
        TCursor Cursor;
        std::uint32_t LastPong{0};
    };

    explicit TTestCompositor(const TOptions& options);
    ~TTestCompositor();
    TTestCompositor(const TTestCompositor&) = delete;
    TTestCompositor& operator=(const TTestCompositor&) = delete;

    // For the client's WAYLAND_DISPLAY and XDG_RUNTIME_DIR.
    std::string SocketName() const { return "wayland-peer"; }
    const std::filesystem::path& RuntimeDir() const { return m_runtimeDir; }

    TState State();
    // Waits until the condition holds of the state, which it reads after each change; false at
    // the deadline.
    bool WaitFor(const std::function<bool(const TState&)>& condition,
                 std::chrono::milliseconds timeout);
    // A ping answered: the client has read everything sent before it. False at the deadline.
    bool Sync(std::chrono::milliseconds timeout);

    // A configure of the window's toplevel; its serial.
    std::uint32_t Configure(std::size_t window, int width, int height);
    // A press and release of the button at a pixel of the window, the pointer entering it first.
    void Click(std::size_t window, int x, int y, std::uint32_t button);
    // The same at a surface position in 24.8 fixed point.
    void ClickFixed(std::size_t window, std::int32_t x, std::int32_t y, std::uint32_t button);
    // A key pressed and released (an evdev code), the keyboard's focus coming to the window first.
    void Key(std::size_t window, std::uint32_t key);
    // Only the press, or only the release, of a key, the keyboard's focus coming first.
    void HoldKey(std::size_t window, std::uint32_t key);
    void ReleaseKey(std::size_t window, std::uint32_t key);
    void SendKeymap(const TKeymap& keymap);
    // wl_keyboard.repeat_info to every keyboard: keys a second (0 for none) after a delay in
    // milliseconds. Each keyboard is told 25 after 600 when it is made.
    void SendRepeat(int rate, int delay);
    // Withheld, frame callbacks wait; released, every waiting one is answered.
    void WithholdFrames(bool withhold);
    // An output of the given mode; its number, counted from 0 in the order they were added.
    std::size_t AddOutput(TOutputMode mode);
    void RemoveOutput(std::size_t output);
    // wl_output.scale and done to every client's binding of the output.
    void SetOutputScale(std::size_t output, int scale);
    // wl_surface.enter or leave of the window's surface for the output.
    void EnterOutput(std::size_t window, std::size_t output);
    void LeaveOutput(std::size_t window, std::size_t output);
    // wp_fractional_scale_v1.preferred_scale, in 120ths, to the window's surface.
    void SendPreferredScale(std::size_t window, std::uint32_t scale);
    // Every client's connection closed, as when the compositor goes away.
    void DisconnectClients();

    // The keymap of a US keyboard as text, as the compositor sends it unless told otherwise.
    static std::string KeymapText();

    struct TImpl;

private:
    void Serve();
    void SendKey(std::size_t window, std::uint32_t key, bool press, bool release);
    void Flush();

    std::filesystem::path m_runtimeDir;
    std::unique_ptr<TImpl> m_impl;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
    int m_wake{-1};
    bool m_stopping{false};
};
