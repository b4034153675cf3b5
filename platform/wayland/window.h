// The one kind of window of the Wayland back end, for the form windows and the failure box alike:
// a toplevel, the surface it paints on, and the path from a configure through a paint to a commit.
//
// Implements:
// - the toplevel (toplevel.h), mapped by Show, each configure's size asked of the role and
//   acknowledged by the next commit;
// - at most one paint per frame of the compositor's (frame callbacks), and none while the last
//   one is still running (a failing paint's box paints inside it);
// - the paint put through the surface (surface.h), committed when it changed or a configure waits;
// - the seat's pointer, keys and focus passed to the role;
// - the outputs the surface is on (wl_surface.enter and leave), whose largest integer scale is the
//   window's (1 while it is on none), or the compositor's preferred fractional scale where it
//   offers one with viewports; a change of it painting the window again.
#pragma once

#include "platform/atspi/bridge.h"
#include "platform/scale.h"
#include "platform/wayland/geometry.h"
#include "platform/wayland/surface.h"
#include "platform/wayland/toplevel.h"

#include <cstdint>
#include <string>
#include <vector>

struct wl_callback;
struct wl_output;
struct wl_surface;
struct wp_fractional_scale_v1;
struct wp_viewport;

class TWaylandConnection;

class TWaylandWindow : private TWaylandToplevel::TOwner {
public:
    // What the window is for: what it paints and how it answers the seat and the compositor.
    class TRole {
    public:
        virtual ~TRole() = default;
        // As the toplevel's owner is told them (TWaylandToplevel::TOwner), through the window.
        virtual TClientSize Configured(int width, int height) = 0;
        virtual void CloseRequested() = 0;
        // Closed or answered: it paints no more.
        virtual bool Closed() const = 0;
        // Begins a paint on the surface (TWaylandSurface::Begin) and paints; false when nothing
        // is to be put: no buffer is free, or the window changed or closed meanwhile.
        // At the window's scale (Scale()).
        virtual bool Paint(TWaylandSurface& surface) = 0;
        virtual void FirstFrame() {}
        // Surface coordinates in 24.8 fixed point; `shift` in TShiftState's bits with Shift,
        // Ctrl, Alt and every button held before the event.
        virtual void PointerMotion(std::int32_t, std::int32_t) {}
        virtual void Button(std::uint32_t button, bool pressed, std::int32_t x, std::int32_t y,
                            unsigned shift) = 0;
        virtual void PointerLeft() {}
        // A key, with Shift, Ctrl and Alt in TShiftState's bits; a held key repeats as a press
        // again where the role wants it.
        virtual void Key(const TAccessibleKey& key, unsigned shift) = 0;
        virtual bool KeysRepeat() const { return false; }
        // The keyboard's focus came or went.
        virtual void Focus(bool) {}
    };

    // Joins the connection's list once made; throws Exception when the toplevel cannot be made.
    TWaylandWindow(TWaylandConnection& connection, TRole& role, const std::string& title);
    ~TWaylandWindow();
    TWaylandWindow(const TWaylandWindow&) = delete;
    TWaylandWindow& operator=(const TWaylandWindow&) = delete;

    TRole& Role() const { return m_role; }
    wl_surface* Surface() const { return m_toplevel.Surface(); }
    TWaylandToplevel& Toplevel() { return m_toplevel; }
    const TWaylandToplevel& Toplevel() const { return m_toplevel; }
    // The first commit: the compositor answers with the first configure.
    void Show();
    // Something to paint: the next paint comes at the compositor's next frame.
    void Invalidate() { m_due = true; }
    bool FramesShown() const { return m_framesShown; }
    // Paints when the window is configured, something is due, the last frame has been shown and
    // a buffer is free; commits when the paint changed the picture or a configure waits.
    void PaintIfDue();

    // The compositor's preferred fractional scale once it has told one; else the largest scale
    // of the outputs the surface is on, 1 while it is on none.
    TWaylandScale Scale() const;
    // An output's scale may have changed, or it is gone (then `gone`): the window's is found
    // again, and a change paints it.
    void OutputsChanged(wl_output* gone = nullptr);

    // Called by the listeners.
    void FrameDone();
    void OutputEntered(wl_output* output);
    void OutputLeft(wl_output* output);
    void PreferredScale(std::uint32_t scale);

private:
    TClientSize Configured(int width, int height) override;
    void CloseRequested() override { m_role.CloseRequested(); }

    TWaylandConnection& m_connection;
    TRole& m_role;
    TWaylandToplevel m_toplevel;
    TWaylandSurface m_surface;
    wl_callback* m_frameCallback{nullptr};
    bool m_shown{false};
    bool m_configured{false};
    bool m_due{true};
    bool m_commitDue{false}; // a configure to be acknowledged by a commit
    bool m_painting{false};
    bool m_framesShown{false};
    std::vector<wl_output*> m_outputs; // entered and not left
    int m_outputScale{1};
    wp_fractional_scale_v1* m_fractionalScale{nullptr};
    wp_viewport* m_viewport{nullptr};
    std::uint32_t m_preferred{0}; // in 120ths; 0 until told
};
