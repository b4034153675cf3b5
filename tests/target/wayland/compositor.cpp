// The tests' compositor: the globals it offers, the state of what clients show, and its thread.
#include "compositor.h"

#include "fractional-scale-v1-server.h"
#include "viewporter-server.h"
#include "xdg-decoration-server.h"
#include "xdg-shell-server.h"

#include <linux/input-event-codes.h>
#include <wayland-server.h>
#include <xkbcommon/xkbcommon.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// Runs a Wayland server on its own thread inside the test's process, records what clients show and
// sends them input when the test asks. Client requests reach the handlers through Serve's
// dispatch, which holds m_mutex, and the handlers change the shared state; the test's methods take
// the same mutex, send their events and flush. Commit turns a surface's pending state into a
// window's picture and numbers, and answers a window's first commit with a configure. After a
// round of dispatch Serve wakes whoever waits in WaitFor, so a test sees the effect of whole
// requests and not of half-done ones.
struct TSurface;

// Right and Bottom lie one past the last pixel: damage at 10, 20 of 5 by 4 is kept as {10, 20, 15,
// 24}, so loops run with < and not <=.
struct TBox {
    int Left, Top, Right, Bottom;
};

// Owned by TImpl::Toplevels, which drops no entry while the compositor lives. What goes instead
// are the pointers: Surface, XdgSurface and Resource turn null as the client's objects are
// destroyed, in whatever order, so test them before use.
struct TToplevel {
    TTestCompositor::TImpl* Impl{nullptr};
    TSurface* Surface{nullptr};
    wl_resource* XdgSurface{nullptr};
    wl_resource* Resource{nullptr};
    std::size_t Index{0}; // in the state's windows
    // Set by the first ack_configure; until then Commit answers a buffer with a protocol error.
    bool Configured{false};
};

// Lives as long as its wl_surface resource: create_surface makes it, SurfaceGone deletes it.
// Requests change only the pending half, and Commit copies that to the other half, so a client's
// changes between two commits take effect together.
struct TSurface {
    TTestCompositor::TImpl* Impl{nullptr};
    wl_resource* Resource{nullptr};
    wl_resource* Pending{nullptr}; // the buffer attached since the last commit
    // Needed beside Pending, which is null both when nothing was attached and when a null buffer
    // was. Only the second empties the window's picture.
    bool Attached{false};
    // Linked into the buffer's destroy signal exactly while Pending is set. Whoever clears or
    // replaces Pending must unlink it too.
    wl_listener PendingGone{};
    std::vector<TBox> Damage; // in buffer pixels
    int PendingScale{1}, Scale{1};
    // The viewport and the fractional-scale object belong to the client, and their user data
    // points back to this surface. Whichever side goes first clears the other's pointer, in
    // SurfaceGone or in ExtensionGone.
    wl_resource* Viewport{nullptr};
    wl_resource* Fractional{nullptr};
    // The pair -1, -1 means that no destination is set; set_destination accepts no other negative
    // or zero value.
    int PendingWidth{-1}, PendingHeight{-1}; // the viewport's destination
    int DestinationWidth{-1}, DestinationHeight{-1};
    std::vector<wl_resource*> Frames; // callbacks asked for since the last commit
    TToplevel* Toplevel{nullptr};
    // A surface of no role, as a cursor's: its last buffer's size, scale and first pixel.
    int ShownWidth{0}, ShownHeight{0}, ShownScale{1};
    // Taken as the client wrote it, without the reordering that Converted does for windows'
    // pictures.
    std::uint32_t ShownPixel{0};
};

} // namespace

// Shared between the server's thread and the test's. From the moment the thread starts until it is
// joined, touch it only with m_mutex held.
struct TTestCompositor::TImpl {
    wl_display* Display{nullptr};
    TState State;
    // The test's own keymap, if it gave one; it goes before OwnKeymap when a keyboard is created.
    std::optional<TKeymap> Keymap;
    int OwnKeymap{-1};
    std::uint32_t OwnKeymapSize{0};
    bool Withhold{false};
    // Callbacks already committed but not yet answered. They outlast a commit only while Withhold
    // is true.
    std::vector<wl_resource*> WaitingFrames;
    std::vector<wl_resource*> WmBases, Pointers, Keyboards;
    // Held through pointers because surfaces and resources keep raw TToplevel pointers, which must
    // stay valid when the vector grows.
    std::vector<std::unique_ptr<TToplevel>> Toplevels;
    std::vector<wl_global*> Outputs; // null once removed
    struct TOutput {
        TTestCompositor::TOutputMode Mode;
        std::vector<wl_resource*> Bound; // every client's
    };
    // Runs parallel to Outputs, with the same index for the same output. An entry stays after its
    // global is removed, because resources that clients bound earlier still have it as their user
    // data.
    std::vector<std::unique_ptr<TOutput>> OutputData;
    // The surface that last got a pointer enter, and below it the same for the keyboard. They
    // decide whether the next input needs an enter first, and SurfaceGone clears them.
    TSurface* PointerFocus{nullptr};
    TSurface* KeyboardFocus{nullptr};

    // Takes the list by value because destroying a callback runs FrameGone, which erases from
    // WaitingFrames. Callers empty that member with std::exchange first, so the loop walks a list
    // that nothing else changes.
    void Answer(std::vector<wl_resource*> frames)
    {
        for (wl_resource* frame : frames) {
            wl_callback_send_done(frame, 0);
            wl_resource_destroy(frame);
        }
    }
};

namespace {

using TImpl = TTestCompositor::TImpl;

// Checks neither type nor null: the caller must know what the resource was created with. Viewports
// and fractional-scale objects can have null user data once their surface is gone, so their
// handlers read the pointer themselves.
template <class T> T& Data(wl_resource* resource)
{
    return *static_cast<T*>(wl_resource_get_user_data(resource));
}

// Serves the destroy and release requests alike. The cleaning up sits in each resource's own
// destroy function, so it also happens when a client disconnects without sending the request.
void DestroyResource(wl_client*, wl_resource* resource)
{
    wl_resource_destroy(resource);
}

// Forgets a resource in one of the lists when it goes.
void Forget(std::vector<wl_resource*>& list, wl_resource* resource)
{
    std::erase(list, resource);
}

// The pixel in the raster's order, 0x00BBGGRR.
std::uint32_t Converted(std::uint32_t pixel, std::uint32_t format)
{
    // This format has red in the low byte already, so only the top byte is cut off.
    if (format == WL_SHM_FORMAT_XBGR8888)
        return pixel & 0xFFFFFF;
    // Any other format is taken to have blue in the low byte, so red and blue change places:
    // 0x00112233 becomes 0x00332211.
    return ((pixel & 0xFF) << 16) | (pixel & 0xFF00) | ((pixel >> 16) & 0xFF);
}

// ---- wl_region: kept by no one.
const struct wl_region_interface RegionImplementation {
    .destroy = DestroyResource,
    .add = [](wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {},
    .subtract = [](wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t,
                   std::int32_t) {},
};

// ---- wl_surface
void SurfaceGone(wl_resource* resource)
{
    auto* surface = static_cast<TSurface*>(wl_resource_get_user_data(resource));
    TImpl& impl = *surface->Impl;
    // The link lies inside the surface, so it must leave the buffer's list before the surface is
    // deleted; otherwise the buffer's end would call into freed memory.
    if (surface->Pending)
        wl_list_remove(&surface->PendingGone.link);
    // Only callbacks asked for since the last commit are still the surface's. Committed ones have
    // moved to WaitingFrames and can outlive it.
    for (wl_resource* frame : surface->Frames)
        wl_resource_destroy(frame);
    if (surface->Toplevel)
        surface->Toplevel->Surface = nullptr;
    if (impl.PointerFocus == surface)
        impl.PointerFocus = nullptr;
    if (impl.KeyboardFocus == surface)
        impl.KeyboardFocus = nullptr;
    // With null user data a later set_destination does nothing, and ExtensionGone does not reach
    // for the deleted surface.
    for (wl_resource* extension : {surface->Viewport, surface->Fractional})
        if (extension)
            wl_resource_set_user_data(extension, nullptr);
    delete surface;
}

// The client destroyed the buffer between attach and commit. Attached stays true, so the commit
// that follows acts as if a null buffer had been attached and empties the picture.
void PendingBufferGone(wl_listener* listener, void*)
{
    // The macro uses the variable only for its type, to get from the listener back to the surface
    // around it.
    TSurface* surface = wl_container_of(listener, surface, PendingGone);
    wl_list_remove(&listener->link);
    surface->Pending = nullptr;
}

// A second attach before the commit replaces the first. The listener leaves the old buffer before
// it joins the new one, since it has a single link and can be in one list at a time. The two
// offsets are ignored.
void Attach(wl_client*, wl_resource* resource, wl_resource* buffer, std::int32_t, std::int32_t)
{
    auto& surface = Data<TSurface>(resource);
    if (surface.Pending)
        wl_list_remove(&surface.PendingGone.link);
    surface.Pending = buffer;
    surface.Attached = true;
    if (buffer) {
        surface.PendingGone.notify = PendingBufferGone;
        wl_resource_add_destroy_listener(buffer, &surface.PendingGone);
    }
}

// Rectangles are stored as they come, even when they reach outside the buffer; Show clips them
// once the buffer's size is known.
void DamageBuffer(wl_client*, wl_resource* resource, std::int32_t x, std::int32_t y,
                  std::int32_t width, std::int32_t height)
{
    Data<TSurface>(resource).Damage.push_back({x, y, x + width, y + height});
}

// Surface coordinates are the buffer's divided by its scale.
void Damage(wl_client* client, wl_resource* resource, std::int32_t x, std::int32_t y,
            std::int32_t width, std::int32_t height)
{
    // The scale asked for so far, which the next commit applies. At scale 2, damage at 3, 4 of 10
    // by 5 becomes 6, 8 of 20 by 10.
    const int scale = Data<TSurface>(resource).PendingScale;
    DamageBuffer(client, resource, x * scale, y * scale, width * scale, height * scale);
}

// Runs however a callback ends. One that was not committed, or that Answer has taken already, is
// not in the list, and erasing it then changes nothing.
void FrameGone(wl_resource* resource)
{
    auto& impl = Data<TImpl>(resource);
    Forget(impl.WaitingFrames, resource);
}

void Frame(wl_client* client, wl_resource* resource, std::uint32_t id)
{
    auto& surface = Data<TSurface>(resource);
    wl_resource* callback = wl_resource_create(client, &wl_callback_interface, 1, id);
    // The user data is the compositor and not the surface, because a committed callback may still
    // wait when its surface is gone.
    wl_resource_set_implementation(callback, nullptr, surface.Impl, FrameGone);
    surface.Frames.push_back(callback);
}

// The damaged part of the buffer goes into the window's picture, all of it at a new size.
void Show(TSurface& surface, TTestCompositor::TWindow& window)
{
    // Null for a buffer that is not shared memory. The caller has made sure that Pending is set.
    wl_shm_buffer* buffer = wl_shm_buffer_get(surface.Pending);
    if (!buffer) {
        wl_resource_post_error(surface.Resource, 0, "only wl_shm buffers are shown here");
        return;
    }
    const int width = wl_shm_buffer_get_width(buffer), height = wl_shm_buffer_get_height(buffer);
    const int stride = wl_shm_buffer_get_stride(buffer);
    const std::uint32_t format = wl_shm_buffer_get_format(buffer);
    TImage& picture = window.Picture;
    // At a new size the old pixels no longer fit their rows, so the picture starts again from
    // zeros. The client's own damage is then replaced by the whole buffer; with only the damaged
    // part copied, the rest would stay black.
    if (picture.Width != width || picture.Height != height) {
        picture = {width, height,
                   std::vector<std::uint32_t>(static_cast<std::size_t>(width) *
                                              static_cast<std::size_t>(height))};
        surface.Damage = {{0, 0, width, height}};
    }
    // Between begin and end, libwayland turns a fault from a pool that the client has shrunk into
    // a protocol error for that client, where it would otherwise kill the test. Reads of the
    // pixels must stay between the two calls.
    wl_shm_buffer_begin_access(buffer);
    const auto* data = static_cast<const std::uint8_t*>(wl_shm_buffer_get_data(buffer));
    for (const TBox& rect : surface.Damage) {
        // Clipping to the picture happens here and in the loop over x. A rectangle from -5 to 10
        // copies columns 0 to 9, and one wholly outside copies nothing.
        for (int y = std::max(rect.Top, 0); y < std::min(rect.Bottom, height); ++y) {
            // The stride counts bytes and may be larger than four times the width, so the row's
            // start is worked out on the byte pointer before the cast.
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                data + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = std::max(rect.Left, 0); x < std::min(rect.Right, width); ++x)
                picture.Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(x)] = Converted(row[x], format);
        }
    }
    wl_shm_buffer_end_access(buffer);
    // Counts commits that brought a buffer, including those without damage that leave the picture
    // as it was.
    ++window.BufferCommits;
    window.BufferScale = surface.Scale;
    window.DestinationWidth = surface.DestinationWidth;
    window.DestinationHeight = surface.DestinationHeight;
}

// Applies the pending state in a fixed order: scale and destination first, as Show copies them
// into the window, then the picture, and last the release of the buffer and the frame callbacks. A
// callback answered earlier could tell the client to draw on before this picture was taken.
void Commit(wl_client*, wl_resource* resource)
{
    auto& surface = Data<TSurface>(resource);
    TImpl& impl = *surface.Impl;
    surface.Scale = surface.PendingScale;
    surface.DestinationWidth = surface.PendingWidth;
    surface.DestinationHeight = surface.PendingHeight;
    if (TToplevel* toplevel = surface.Toplevel) {
        TTestCompositor::TWindow& window = impl.State.Windows[toplevel->Index];
        if (surface.Attached && surface.Pending && !toplevel->Configured && toplevel->XdgSurface)
            wl_resource_post_error(toplevel->XdgSurface, XDG_SURFACE_ERROR_UNCONFIGURED_BUFFER,
                                   "a buffer before the first configure was acknowledged");
        // Three cases: a buffer is copied, a null buffer empties the picture, and a commit without
        // an attach leaves the picture alone.
        if (surface.Attached) {
            if (surface.Pending)
                Show(surface, window);
            else
                window.Picture = {};
        }
        // Acked changes as soon as the client acknowledges, AckedCommitted only here. A test that
        // compares the second with a serial knows that the client also committed after accepting
        // that configure.
        window.AckedCommitted = window.Acked;
        // A ConfigureSent of 0 stands for none sent yet, so this answer goes out once per window,
        // and not at all if the test has already sent a configure. Without it a client would wait
        // forever, since it may not attach a buffer before it has acknowledged one.
        if (window.ConfigureSent == 0 && !surface.Attached && toplevel->XdgSurface) {
            // The first commit: the client's own size is welcome.
            wl_array states;
            wl_array_init(&states);
            xdg_toplevel_send_configure(toplevel->Resource, 0, 0, &states);
            wl_array_release(&states);
            window.ConfigureSent = wl_display_next_serial(impl.Display);
            xdg_surface_send_configure(toplevel->XdgSurface, window.ConfigureSent);
        }
    }
    // For a surface without a toplevel only these few values are kept. The pointer's set_cursor
    // reads them later, so a cursor's buffer has to be committed before that request to be seen in
    // it.
    if (!surface.Toplevel && surface.Attached && surface.Pending)
        if (wl_shm_buffer* buffer = wl_shm_buffer_get(surface.Pending)) {
            surface.ShownWidth = wl_shm_buffer_get_width(buffer);
            surface.ShownHeight = wl_shm_buffer_get_height(buffer);
            surface.ShownScale = surface.Scale;
            wl_shm_buffer_begin_access(buffer);
            surface.ShownPixel = *static_cast<const std::uint32_t*>(wl_shm_buffer_get_data(buffer));
            wl_shm_buffer_end_access(buffer);
        }
    // The pixels have been copied, so the client gets the buffer back at once and may draw into it
    // again. The listener is unlinked together with Pending, as its rule demands.
    if (surface.Pending) {
        wl_buffer_send_release(surface.Pending);
        wl_list_remove(&surface.PendingGone.link);
        surface.Pending = nullptr;
    }
    surface.Attached = false;
    surface.Damage.clear();
    // Moved even when frames are not withheld, so that callbacks go out by one way and in the
    // order in which they were committed.
    impl.WaitingFrames.insert(impl.WaitingFrames.end(), surface.Frames.begin(),
                              surface.Frames.end());
    surface.Frames.clear();
    if (!impl.Withhold)
        impl.Answer(std::exchange(impl.WaitingFrames, {}));
}

// The null offset handler is never called, because that request came with version 5 of wl_surface
// and the compositor global is offered at 4. Raising the global's version means filling it in
// first.
const struct wl_surface_interface SurfaceImplementation {
    .destroy = DestroyResource, .attach = Attach, .damage = Damage, .frame = Frame,
    .set_opaque_region = [](wl_client*, wl_resource*, wl_resource*) {},
    .set_input_region = [](wl_client*, wl_resource*, wl_resource*) {}, .commit = Commit,
    .set_buffer_transform = [](wl_client*, wl_resource*, std::int32_t) {},
    .set_buffer_scale =
        [](wl_client*, wl_resource* resource, std::int32_t scale) {
            if (scale < 1)
                wl_resource_post_error(resource, WL_SURFACE_ERROR_INVALID_SCALE, "scale %d", scale);
            else
                Data<TSurface>(resource).PendingScale = scale;
        },
    .damage_buffer = DamageBuffer, .offset = nullptr,
};

// ---- wl_compositor
const struct wl_compositor_interface CompositorImplementation {
    .create_surface =
        [](wl_client* client, wl_resource* resource, std::uint32_t id) {
            // From here the resource owns the surface, and SurfaceGone deletes it. It takes the
            // version the client bound wl_compositor at, which decides whether requests such as
            // damage_buffer are open to it.
            auto* surface = new TSurface;
            surface->Impl = &Data<TImpl>(resource);
            surface->Resource = wl_resource_create(client, &wl_surface_interface,
                                                   wl_resource_get_version(resource), id);
            wl_resource_set_implementation(surface->Resource, &SurfaceImplementation, surface,
                                           SurfaceGone);
        },
    .create_region = [](wl_client* client, wl_resource*, std::uint32_t id) {
        wl_resource* region = wl_resource_create(client, &wl_region_interface, 1, id);
        wl_resource_set_implementation(region, &RegionImplementation, nullptr, nullptr);
    },
};

// ---- xdg_toplevel and xdg_surface
void ToplevelGone(wl_resource* resource)
{
    // The window's entry is marked and emptied but not erased: a test can still ask about it, and
    // the windows after it keep their indexes.
    auto& toplevel = Data<TToplevel>(resource);
    TTestCompositor::TWindow& window = toplevel.Impl->State.Windows[toplevel.Index];
    window.Gone = true;
    window.Picture = {};
    if (toplevel.Surface)
        toplevel.Surface->Toplevel = nullptr;
    toplevel.Surface = nullptr;
    toplevel.Resource = nullptr;
}

// The reference points into a vector that get_toplevel makes longer, so use it at once and do not
// keep it.
TTestCompositor::TWindow& WindowOf(wl_resource* resource)
{
    auto& toplevel = Data<TToplevel>(resource);
    return toplevel.Impl->State.Windows[toplevel.Index];
}

// Of the window's requests only the title is recorded. The others have empty handlers because
// libwayland needs a function to call for whatever a client may send.
const struct xdg_toplevel_interface ToplevelImplementation {
    .destroy = DestroyResource, .set_parent = [](wl_client*, wl_resource*, wl_resource*) {},
    .set_title = [](wl_client*, wl_resource* resource,
                    const char* title) { WindowOf(resource).Title = title; },
    .set_app_id = [](wl_client*, wl_resource*, const char*) {},
    .show_window_menu = [](wl_client*, wl_resource*, wl_resource*, std::uint32_t, std::int32_t,
                           std::int32_t) {},
    .move = [](wl_client*, wl_resource*, wl_resource*, std::uint32_t) {},
    .resize = [](wl_client*, wl_resource*, wl_resource*, std::uint32_t, std::uint32_t) {},
    .set_max_size = [](wl_client*, wl_resource*, std::int32_t, std::int32_t) {},
    .set_min_size = [](wl_client*, wl_resource*, std::int32_t, std::int32_t) {},
    .set_maximized = [](wl_client*, wl_resource*) {},
    .unset_maximized = [](wl_client*, wl_resource*) {},
    .set_fullscreen = [](wl_client*, wl_resource*, wl_resource*) {},
    .unset_fullscreen = [](wl_client*, wl_resource*) {},
    .set_minimized = [](wl_client*, wl_resource*) {},
};

// An xdg_surface: the surface it gives a role, and the toplevel once it has one.
struct TXdgSurface {
    TImpl* Impl{nullptr};
    TSurface* Surface{nullptr};
    TToplevel* Toplevel{nullptr};
};

// Clears the toplevel's pointer so that Configure and Commit send nothing through the destroyed
// resource. Toplevel is null if the client never asked for one.
void XdgSurfaceGone(wl_resource* resource)
{
    auto* xdg = &Data<TXdgSurface>(resource);
    if (xdg->Toplevel)
        xdg->Toplevel->XdgSurface = nullptr;
    delete xdg;
}

const struct xdg_surface_interface XdgSurfaceImplementation {
    .destroy = DestroyResource,
    .get_toplevel =
        [](wl_client* client, wl_resource* resource, std::uint32_t id) {
            auto& xdg = Data<TXdgSurface>(resource);
            TImpl& impl = *xdg.Impl;
            auto toplevel = std::make_unique<TToplevel>();
            toplevel->Impl = &impl;
            toplevel->Surface = xdg.Surface;
            toplevel->XdgSurface = resource;
            // The index is the size before the new entry is added: with two windows known, this
            // one is 2. The two steps must stay in this order and next to each other.
            toplevel->Index = impl.State.Windows.size();
            impl.State.Windows.emplace_back();
            toplevel->Resource = wl_resource_create(client, &xdg_toplevel_interface,
                                                    wl_resource_get_version(resource), id);
            // The raw pointer stays good after the move into Toplevels below, since that moves the
            // unique_ptr and not the object.
            wl_resource_set_implementation(toplevel->Resource, &ToplevelImplementation,
                                           toplevel.get(), ToplevelGone);
            if (xdg.Surface)
                xdg.Surface->Toplevel = toplevel.get();
            xdg.Toplevel = toplevel.get();
            impl.Toplevels.push_back(std::move(toplevel));
        },
    .get_popup = [](wl_client*, wl_resource* resource, std::uint32_t, wl_resource*,
                    wl_resource*) { wl_resource_post_error(resource, 0, "no popups here"); },
    .set_window_geometry = [](wl_client*, wl_resource*, std::int32_t, std::int32_t, std::int32_t,
                              std::int32_t) {},
    .ack_configure = [](wl_client*, wl_resource* resource, std::uint32_t serial) {
        // Any serial is recorded, without a comparison with the one last sent; that is left to the
        // test, through Acked and ConfigureSent.
        auto& xdg = Data<TXdgSurface>(resource);
        if (TToplevel* toplevel = xdg.Toplevel) {
            toplevel->Configured = true;
            xdg.Impl->State.Windows[toplevel->Index].Acked = serial;
        }
    },
};

// ---- xdg_wm_base
const struct xdg_wm_base_interface WmBaseImplementation {
    .destroy = DestroyResource,
    .create_positioner =
        [](wl_client*, wl_resource* resource, std::uint32_t) {
            wl_resource_post_error(resource, 0, "no popups here");
        },
    .get_xdg_surface =
        [](wl_client* client, wl_resource* resource, std::uint32_t id,
           wl_resource* surfaceResource) {
            // Freed by XdgSurfaceGone with its resource. Toplevel stays null until get_toplevel,
            // and an acknowledgement before that is ignored.
            auto* xdg = new TXdgSurface{&Data<TImpl>(resource), &Data<TSurface>(surfaceResource)};
            wl_resource* xdgSurface = wl_resource_create(client, &xdg_surface_interface,
                                                         wl_resource_get_version(resource), id);
            wl_resource_set_implementation(xdgSurface, &XdgSurfaceImplementation, xdg,
                                           XdgSurfaceGone);
        },
    .pong = [](wl_client*, wl_resource* resource, std::uint32_t serial) {
        // Sync waits for this value to equal the serial of its ping.
        Data<TImpl>(resource).State.LastPong = serial;
    },
};

// ---- xdg-decoration: the compositor draws every frame.
const struct zxdg_toplevel_decoration_v1_interface DecorationImplementation {
    .destroy = DestroyResource,
    .set_mode =
        [](wl_client*, wl_resource* resource, std::uint32_t) {
            // The mode the client asks for is not looked at; the answer is the same as for
            // unset_mode.
            zxdg_toplevel_decoration_v1_send_configure(
                resource, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
        },
    .unset_mode = [](wl_client*, wl_resource* resource) {
        zxdg_toplevel_decoration_v1_send_configure(resource,
                                                   ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
    },
};

const struct zxdg_decoration_manager_v1_interface DecorationManagerImplementation {
    .destroy = DestroyResource,
    .get_toplevel_decoration = [](wl_client* client, wl_resource* resource, std::uint32_t id,
                                  wl_resource*) {
        wl_resource* decoration = wl_resource_create(client, &zxdg_toplevel_decoration_v1_interface,
                                                     wl_resource_get_version(resource), id);
        // Needs no user data, as its handlers only answer on the resource itself. No configure is
        // sent here: a client hears of the mode once it sends set_mode or unset_mode.
        wl_resource_set_implementation(decoration, &DecorationImplementation, nullptr, nullptr);
    },
};

// ---- wl_seat, wl_pointer, wl_keyboard
void PointerGone(wl_resource* resource)
{
    Forget(Data<TImpl>(resource).Pointers, resource);
}

void KeyboardGone(wl_resource* resource)
{
    Forget(Data<TImpl>(resource).Keyboards, resource);
}

const struct wl_pointer_interface PointerImplementation {
    .set_cursor =
        [](wl_client*, wl_resource* resource, std::uint32_t, wl_resource* surface, std::int32_t x,
           std::int32_t y) {
            // A null surface hides the cursor. The record then keeps the last visible cursor, and
            // Sets does not count the request.
            if (!surface)
                return;
            const auto& shown = Data<TSurface>(surface);
            // A copy of the moment: a later commit to the cursor's surface shows up only after
            // another set_cursor. Sets grows by one each time, so a test can tell a repeated
            // cursor from no request at all.
            Data<TImpl>(resource).State.Cursor = {Data<TImpl>(resource).State.Cursor.Sets + 1,
                                                  shown.ShownWidth,
                                                  shown.ShownHeight,
                                                  shown.ShownScale,
                                                  x,
                                                  y,
                                                  shown.ShownPixel};
        },
    .release = DestroyResource,
};

const struct wl_keyboard_interface KeyboardImplementation {
    .release = DestroyResource,
};

const struct wl_seat_interface SeatImplementation {
    .get_pointer =
        [](wl_client* client, wl_resource* resource, std::uint32_t id) {
            auto& impl = Data<TImpl>(resource);
            wl_resource* pointer = wl_resource_create(client, &wl_pointer_interface,
                                                      wl_resource_get_version(resource), id);
            wl_resource_set_implementation(pointer, &PointerImplementation, &impl, PointerGone);
            // A client may hold several pointers. Each is listed, and each gets the events that
            // ClickFixed sends.
            impl.Pointers.push_back(pointer);
        },
    .get_keyboard =
        [](wl_client* client, wl_resource* resource, std::uint32_t id) {
            auto& impl = Data<TImpl>(resource);
            wl_resource* keyboard = wl_resource_create(client, &wl_keyboard_interface,
                                                       wl_resource_get_version(resource), id);
            wl_resource_set_implementation(keyboard, &KeyboardImplementation, &impl, KeyboardGone);
            impl.Keyboards.push_back(keyboard);
            // The choice is made when the keyboard is created. A keymap sent later with SendKeymap
            // does not change what the next keyboard gets here.
            const TTestCompositor::TKeymap keymap =
                impl.Keymap.value_or(TTestCompositor::TKeymap{impl.OwnKeymap, impl.OwnKeymapSize});
            wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymap.Fd,
                                    keymap.Size);
            // 25 repeats a second after a delay of 600 ms, until SendRepeat says otherwise. A
            // client bound at an older version does not know the event, so it must not be sent
            // one.
            if (wl_resource_get_version(keyboard) >= WL_KEYBOARD_REPEAT_INFO_SINCE_VERSION)
                wl_keyboard_send_repeat_info(keyboard, 25, 600);
        },
    .get_touch = [](wl_client*, wl_resource* resource,
                    std::uint32_t) { wl_resource_post_error(resource, 0, "no touch here"); },
    .release = DestroyResource,
};

// ---- the globals' binds
void BindCompositor(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
{
    wl_resource* resource =
        wl_resource_create(client, &wl_compositor_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(resource, &CompositorImplementation, data, nullptr);
}

void WmBaseGone(wl_resource* resource)
{
    Forget(Data<TImpl>(resource).WmBases, resource);
}

void BindWmBase(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
{
    wl_resource* resource =
        wl_resource_create(client, &xdg_wm_base_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(resource, &WmBaseImplementation, data, WmBaseGone);
    // Listed so that Sync can ping it; WmBaseGone takes it out again.
    static_cast<TImpl*>(data)->WmBases.push_back(resource);
}

void BindDecorationManager(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
{
    wl_resource* resource = wl_resource_create(client, &zxdg_decoration_manager_v1_interface,
                                               static_cast<int>(version), id);
    wl_resource_set_implementation(resource, &DecorationManagerImplementation, data, nullptr);
}

void BindSeat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
{
    wl_resource* resource =
        wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(resource, &SeatImplementation, data, nullptr);
    // A client asks for a pointer or a keyboard only after it has seen these capabilities, so they
    // are sent right at the bind.
    wl_seat_send_capabilities(resource, WL_SEAT_CAPABILITY_POINTER | WL_SEAT_CAPABILITY_KEYBOARD);
    if (version >= WL_SEAT_NAME_SINCE_VERSION)
        wl_seat_send_name(resource, "seat0");
}

const struct wl_output_interface OutputImplementation {
    .release = DestroyResource,
};

// ---- wp_viewporter and wp_fractional_scale_manager_v1: a viewport's destination kept with each
// buffer, the preferred scale sent as the test says.
void ExtensionGone(wl_resource* resource)
{
    // Shared by viewports and fractional-scale objects, so it compares the resource to find which
    // of the two has gone. The user data is null if the surface went first.
    if (auto* surface = static_cast<TSurface*>(wl_resource_get_user_data(resource))) {
        if (surface->Viewport == resource) {
            surface->Viewport = nullptr;
            // Only the pending destination is reset, so the window keeps its old one until the
            // next commit.
            surface->PendingWidth = surface->PendingHeight = -1;
        }
        if (surface->Fractional == resource)
            surface->Fractional = nullptr;
    }
}

const struct wp_viewport_interface ViewportImplementation {
    .destroy = DestroyResource,
    .set_source = [](wl_client*, wl_resource*, wl_fixed_t, wl_fixed_t, wl_fixed_t, wl_fixed_t) {},
    .set_destination = [](wl_client*, wl_resource* resource, std::int32_t width,
                          std::int32_t height) {
        auto* surface = static_cast<TSurface*>(wl_resource_get_user_data(resource));
        if (!surface)
            return;
        // Both values must be positive, or both -1 to unset the destination: 200 by 100 and -1 by
        // -1 pass, 0 by 5 and -1 by 3 are errors.
        if ((width <= 0 || height <= 0) && !(width == -1 && height == -1)) {
            wl_resource_post_error(resource, WP_VIEWPORT_ERROR_BAD_VALUE, "destination %dx%d",
                                   width, height);
            return;
        }
        surface->PendingWidth = width;
        surface->PendingHeight = height;
    },
};

const struct wp_viewporter_interface ViewporterImplementation {
    .destroy = DestroyResource,
    .get_viewport = [](wl_client* client, wl_resource* resource, std::uint32_t id,
                       wl_resource* surfaceResource) {
        auto& surface = Data<TSurface>(surfaceResource);
        // A surface has one viewport at a time. Once the old one is destroyed, ExtensionGone has
        // cleared the pointer and the client may ask again.
        if (surface.Viewport) {
            wl_resource_post_error(resource, WP_VIEWPORTER_ERROR_VIEWPORT_EXISTS, "twice");
            return;
        }
        surface.Viewport = wl_resource_create(client, &wp_viewport_interface, 1, id);
        wl_resource_set_implementation(surface.Viewport, &ViewportImplementation, &surface,
                                       ExtensionGone);
    },
};

const struct wp_fractional_scale_v1_interface FractionalScaleImplementation {
    .destroy = DestroyResource,
};

const struct wp_fractional_scale_manager_v1_interface FractionalScaleManagerImplementation {
    .destroy = DestroyResource,
    .get_fractional_scale = [](wl_client* client, wl_resource* resource, std::uint32_t id,
                               wl_resource* surfaceResource) {
        auto& surface = Data<TSurface>(surfaceResource);
        if (surface.Fractional) {
            wl_resource_post_error(
                resource, WP_FRACTIONAL_SCALE_MANAGER_V1_ERROR_FRACTIONAL_SCALE_EXISTS, "twice");
            return;
        }
        // Nothing is sent at creation; the client learns a scale only when the test calls
        // SendPreferredScale.
        surface.Fractional = wl_resource_create(client, &wp_fractional_scale_v1_interface, 1, id);
        wl_resource_set_implementation(surface.Fractional, &FractionalScaleImplementation, &surface,
                                       ExtensionGone);
    },
};

void BindViewporter(wl_client* client, void*, std::uint32_t version, std::uint32_t id)
{
    wl_resource* resource =
        wl_resource_create(client, &wp_viewporter_interface, static_cast<int>(version), id);
    // No user data is needed, as the handlers find the surface through the request's argument.
    wl_resource_set_implementation(resource, &ViewporterImplementation, nullptr, nullptr);
}

void BindFractionalScaleManager(wl_client* client, void*, std::uint32_t version, std::uint32_t id)
{
    wl_resource* resource = wl_resource_create(client, &wp_fractional_scale_manager_v1_interface,
                                               static_cast<int>(version), id);
    wl_resource_set_implementation(resource, &FractionalScaleManagerImplementation, nullptr,
                                   nullptr);
}

// Works after RemoveOutput as well, because the output's entry in OutputData outlives its global.
void OutputResourceGone(wl_resource* resource)
{
    Forget(Data<TImpl::TOutput>(resource).Bound, resource);
}

// The output's mode is its global's data.
void BindOutput(wl_client* client, void* data, std::uint32_t version, std::uint32_t id)
{
    auto* output = static_cast<TImpl::TOutput*>(data);
    // Read at each bind, so a client that comes after SetOutputScale gets the new scale.
    const TTestCompositor::TOutputMode* mode = &output->Mode;
    wl_resource* resource =
        wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(resource, &OutputImplementation, output, OutputResourceGone);
    output->Bound.push_back(resource);
    // The size here is in millimetres, at four pixels to each: a mode of 1920 by 1080 is announced
    // as 480 by 270.
    wl_output_send_geometry(resource, 0, 0, mode->Width / 4, mode->Height / 4,
                            WL_OUTPUT_SUBPIXEL_UNKNOWN, "test", "peer", WL_OUTPUT_TRANSFORM_NORMAL);
    // The refresh rate is in thousandths of a hertz, so 60000 is 60 Hz.
    wl_output_send_mode(resource, WL_OUTPUT_MODE_CURRENT | WL_OUTPUT_MODE_PREFERRED, mode->Width,
                        mode->Height, 60000);
    if (version >= WL_OUTPUT_SCALE_SINCE_VERSION)
        wl_output_send_scale(resource, mode->Scale);
    // Has to come last: clients take what was sent before it as one change.
    if (version >= WL_OUTPUT_DONE_SINCE_VERSION)
        wl_output_send_done(resource);
}

} // namespace

std::string TTestCompositor::KeymapText()
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    // Each step passes a null on to the next, so a failure anywhere ends as an empty result. The
    // clean-up below then runs in either case, before the exception is thrown.
    xkb_keymap* keymap =
        context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    const std::string result = text ? text : "";
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    if (result.empty())
        throw std::runtime_error("xkbcommon made no US keymap: is xkb-data installed?");
    return result;
}

// Sets up the socket, the globals and the outputs before the thread starts, so none of it needs
// the lock. Anything added here that Serve uses must come before the thread too.
TTestCompositor::TTestCompositor(const TOptions& options) : m_impl(std::make_unique<TImpl>())
{
    // A fresh directory for each compositor, so tests that run side by side do not meet on one
    // socket. mkdtemp writes the real name over the X characters.
    char dir[] = "/tmp/form1-peer-XXXXXX";
    if (!mkdtemp(dir))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    m_runtimeDir = dir;

    // The keymap as compositors send it: a sealed-off file of its own, with its NUL.
    const std::string keymap = KeymapText();
    m_impl->OwnKeymap = memfd_create("peer-keymap", MFD_CLOEXEC);
    // One more than the text's length, as the closing NUL is part of what clients map.
    m_impl->OwnKeymapSize = static_cast<std::uint32_t>(keymap.size() + 1);
    if (m_impl->OwnKeymap < 0 || write(m_impl->OwnKeymap, keymap.c_str(), keymap.size() + 1) !=
                                     static_cast<ssize_t>(keymap.size() + 1))
        throw std::runtime_error("cannot write the keymap's file");
    m_impl->Keymap = options.Keymap;

    wl_display* display = wl_display_create();
    m_impl->Display = display;
    // The socket is made by hand because wl_display_add_socket would place it in XDG_RUNTIME_DIR;
    // this way the process's environment is left as it is.
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (m_runtimeDir / SocketName()).string();
    // The address was zeroed and the copy stops one byte short of its end, so the path keeps its
    // closing NUL.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (socket < 0 || bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(socket, 4) != 0 || wl_display_add_socket_fd(display, socket) != 0)
        throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));

    wl_display_init_shm(display);
    // An extra format beside ARGB8888 and XRGB8888, which wl_display_init_shm offers by itself.
    wl_display_add_shm_format(display, WL_SHM_FORMAT_XBGR8888);
    // The numbers are the highest versions a client can bind. Before raising one, give its
    // implementation table handlers for the requests which that version adds.
    wl_global_create(display, &wl_compositor_interface, 4, m_impl.get(), BindCompositor);
    wl_global_create(display, &xdg_wm_base_interface, 1, m_impl.get(), BindWmBase);
    if (options.ServerDecorations)
        wl_global_create(display, &zxdg_decoration_manager_v1_interface, 1, m_impl.get(),
                         BindDecorationManager);
    wl_global_create(display, &wl_seat_interface, 5, m_impl.get(), BindSeat);
    if (options.FractionalScale) {
        wl_global_create(display, &wp_viewporter_interface, 1, nullptr, BindViewporter);
        wl_global_create(display, &wp_fractional_scale_manager_v1_interface, 1, nullptr,
                         BindFractionalScaleManager);
    }
    for (const TOutputMode& mode : options.Outputs)
        AddOutput(mode);

    // Lets the destructor interrupt a poll that has no time limit. It is non-blocking because
    // Serve reads it in each round, also when only a client woke it.
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Last, since Serve uses the display and m_wake from its first moment.
    m_thread = std::thread([this] { Serve(); });
}

// Stops the thread before it takes anything apart. The flag is set under the lock, where Serve
// reads it, and the write then wakes the poll; without that write an idle server would sleep on
// and the join would not return.
TTestCompositor::~TTestCompositor()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // An eventfd takes its count as eight bytes, hence the type.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_wake, &one, sizeof one);
    m_thread.join();
    // Destroying the clients runs the handlers for their resources, which use m_impl and the
    // display, so both must still exist here.
    wl_display_destroy_clients(m_impl->Display);
    wl_display_destroy(m_impl->Display);
    close(m_wake);
    close(m_impl->OwnKeymap);
    // The overload with an error code does not throw on a failed removal, which in a destructor
    // would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(m_runtimeDir, ignored);
}

// Waits without the lock and works with it, so the test's methods can get in while the clients are
// quiet.
void TTestCompositor::Serve()
{
    wl_event_loop* loop = wl_display_get_event_loop(m_impl->Display);
    for (;;) {
        pollfd descriptors[2]{{wl_event_loop_get_fd(loop), POLLIN, 0}, {m_wake, POLLIN, 0}};
        poll(descriptors, 2, -1);
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        std::uint64_t count = 0;
        // Sets the counter back to zero, or else the next poll would return at once. When a client
        // was the cause there is nothing to read, and the call fails without waiting.
        [[maybe_unused]] const ssize_t drained = read(m_wake, &count, sizeof count);
        // The time limit of 0 handles only what is ready. Waiting here would keep the lock and
        // shut the test out.
        wl_event_loop_dispatch(loop, 0);
        wl_display_flush_clients(m_impl->Display);
        // Sent after each round, whether or not something changed; WaitFor checks its condition
        // again itself.
        m_changed.notify_all();
    }
}

// Under the lock: what was sent goes out now.
void TTestCompositor::Flush()
{
    wl_display_flush_clients(m_impl->Display);
}

// Hands out a copy, pictures included, which the test can study while the server goes on.
TTestCompositor::TState TTestCompositor::State()
{
    const std::lock_guard lock(m_mutex);
    return m_impl->State;
}

// The condition is checked before the first wait, so one that already holds returns at once, and
// once more at the time limit. It runs with the lock held and must not call State or other methods
// that take it.
bool TTestCompositor::WaitFor(const std::function<bool(const TState&)>& condition,
                              std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return condition(m_impl->State); });
}

// Waits until a client has answered a ping sent now. Requests arrive in order, so whatever that
// client sent before its pong has been handled by then. With several clients the first pong is
// enough; with no xdg_wm_base bound nobody answers, and the result is false after the timeout.
bool TTestCompositor::Sync(std::chrono::milliseconds timeout)
{
    std::uint32_t serial = 0;
    {
        const std::lock_guard lock(m_mutex);
        serial = wl_display_next_serial(m_impl->Display);
        for (wl_resource* base : m_impl->WmBases)
            xdg_wm_base_send_ping(base, serial);
        Flush();
    }
    // Outside the block above, because WaitFor takes the same lock.
    return WaitFor([&](const TState& state) { return state.LastPong == serial; }, timeout);
}

// Returns the serial, for the test to look for in Acked or AckedCommitted. A window whose toplevel
// or xdg_surface is gone counts as missing and ends in the exception.
std::uint32_t TTestCompositor::Configure(std::size_t window, int width, int height)
{
    const std::lock_guard lock(m_mutex);
    for (const auto& toplevel : m_impl->Toplevels) {
        if (toplevel->Index != window || !toplevel->Resource || !toplevel->XdgSurface)
            continue;
        wl_array states;
        wl_array_init(&states);
        xdg_toplevel_send_configure(toplevel->Resource, width, height, &states);
        wl_array_release(&states);
        // The size goes first and the xdg_surface event closes the group; it carries the serial
        // that the client acknowledges.
        const std::uint32_t serial = wl_display_next_serial(m_impl->Display);
        m_impl->State.Windows[window].ConfigureSent = serial;
        xdg_surface_send_configure(toplevel->XdgSurface, serial);
        Flush();
        return serial;
    }
    throw std::runtime_error("no window " + std::to_string(window));
}

namespace {

// Call it with the lock held. It throws and does not return null, so callers use the result
// unchecked.
TSurface* SurfaceOf(TImpl& impl, std::size_t window)
{
    for (const auto& toplevel : impl.Toplevels)
        if (toplevel->Index == window && toplevel->Surface)
            return toplevel->Surface;
    throw std::runtime_error("no window " + std::to_string(window));
}

// An event may name only objects of the client that receives it, so input and output events are
// filtered with this.
bool SameClient(wl_resource* a, wl_resource* b)
{
    return wl_resource_get_client(a) == wl_resource_get_client(b);
}

} // namespace

// Wayland's fixed numbers have 8 bits of fraction, so 10 becomes 2560. ClickFixed takes such
// values directly, where 2688 is 10.5.
void TTestCompositor::Click(std::size_t window, int x, int y, std::uint32_t button)
{
    ClickFixed(window, wl_fixed_from_int(x), wl_fixed_from_int(y), button);
}

void TTestCompositor::ClickFixed(std::size_t window, std::int32_t fx, std::int32_t fy,
                                 std::uint32_t button)
{
    const std::lock_guard lock(m_mutex);
    TImpl& impl = *m_impl;
    TSurface* surface = SurfaceOf(impl, window);
    for (wl_resource* pointer : impl.Pointers) {
        if (!SameClient(pointer, surface->Resource))
            continue;
        // Enter is sent only when the focus changes, so a second click in the same window starts
        // with the motion.
        if (impl.PointerFocus != surface) {
            if (impl.PointerFocus)
                wl_pointer_send_leave(pointer, wl_display_next_serial(impl.Display),
                                      impl.PointerFocus->Resource);
            wl_pointer_send_enter(pointer, wl_display_next_serial(impl.Display), surface->Resource,
                                  fx, fy);
        }
        const bool frames = wl_resource_get_version(pointer) >= WL_POINTER_FRAME_SINCE_VERSION;
        wl_pointer_send_motion(pointer, 0, fx, fy);
        if (frames)
            wl_pointer_send_frame(pointer);
        // Press and release get a serial each, and each closes with a frame of its own, so the
        // client sees two separate events.
        for (const auto state :
             {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
            wl_pointer_send_button(pointer, wl_display_next_serial(impl.Display), 0, button, state);
            if (frames)
                wl_pointer_send_frame(pointer);
        }
    }
    // Set after the loop, so that each of the client's pointers gets its enter and not just the
    // first.
    impl.PointerFocus = surface;
    Flush();
}

void TTestCompositor::Key(std::size_t window, std::uint32_t key)
{
    SendKey(window, key, true, true);
}

// Leaves the key down, so a client that repeats keys goes on until ReleaseKey sends the other
// half.
void TTestCompositor::HoldKey(std::size_t window, std::uint32_t key)
{
    SendKey(window, key, true, false);
}

void TTestCompositor::ReleaseKey(std::size_t window, std::uint32_t key)
{
    SendKey(window, key, false, true);
}

// The key goes out as given, a Linux input code; clients add 8 to look it up in an XKB keymap, so
// 30 becomes 38.
void TTestCompositor::SendKey(std::size_t window, std::uint32_t key, bool press, bool release)
{
    const std::lock_guard lock(m_mutex);
    TImpl& impl = *m_impl;
    TSurface* surface = SurfaceOf(impl, window);
    for (wl_resource* keyboard : impl.Keyboards) {
        if (!SameClient(keyboard, surface->Resource))
            continue;
        if (impl.KeyboardFocus != surface) {
            if (impl.KeyboardFocus)
                wl_keyboard_send_leave(keyboard, wl_display_next_serial(impl.Display),
                                       impl.KeyboardFocus->Resource);
            // An empty list: no key counts as held at the moment of entering, not even one that
            // HoldKey pressed in another window.
            wl_array keys;
            wl_array_init(&keys);
            wl_keyboard_send_enter(keyboard, wl_display_next_serial(impl.Display),
                                   surface->Resource, &keys);
            wl_array_release(&keys);
            // Follows each enter, with no modifier down and the first layout group.
            wl_keyboard_send_modifiers(keyboard, wl_display_next_serial(impl.Display), 0, 0, 0, 0);
        }
        if (press)
            wl_keyboard_send_key(keyboard, wl_display_next_serial(impl.Display), 0, key,
                                 WL_KEYBOARD_KEY_STATE_PRESSED);
        if (release)
            wl_keyboard_send_key(keyboard, wl_display_next_serial(impl.Display), 0, key,
                                 WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    // After the loop, for the same reason as the pointer's focus.
    impl.KeyboardFocus = surface;
    Flush();
}

// Reaches the keyboards that exist now, of all clients. It is not remembered for those created
// later.
void TTestCompositor::SendKeymap(const TKeymap& keymap)
{
    const std::lock_guard lock(m_mutex);
    for (wl_resource* keyboard : m_impl->Keyboards)
        wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymap.Fd, keymap.Size);
    Flush();
}

void TTestCompositor::SendRepeat(int rate, int delay)
{
    const std::lock_guard lock(m_mutex);
    for (wl_resource* keyboard : m_impl->Keyboards)
        if (wl_resource_get_version(keyboard) >= WL_KEYBOARD_REPEAT_INFO_SINCE_VERSION)
            wl_keyboard_send_repeat_info(keyboard, rate, delay);
    Flush();
}

void TTestCompositor::WithholdFrames(bool withhold)
{
    const std::lock_guard lock(m_mutex);
    m_impl->Withhold = withhold;
    // Ending the hold answers what has piled up at once; otherwise a client that waits for its
    // callback before it draws would never commit again.
    if (!withhold)
        m_impl->Answer(std::exchange(m_impl->WaitingFrames, {}));
    Flush();
}

std::size_t TTestCompositor::AddOutput(TOutputMode mode)
{
    // The constructor calls this before the thread exists, and the lock is taken only once there
    // is a thread to share with.
    std::unique_lock lock(m_mutex, std::defer_lock);
    if (m_thread.joinable())
        lock.lock();
    TImpl& impl = *m_impl;
    impl.OutputData.push_back(std::make_unique<TImpl::TOutput>(TImpl::TOutput{mode, {}}));
    // The global keeps a pointer to the entry, which stays where it is when OutputData grows
    // because the vector holds unique_ptrs.
    impl.Outputs.push_back(wl_global_create(impl.Display, &wl_output_interface, 3,
                                            impl.OutputData.back().get(), BindOutput));
    Flush();
    return impl.Outputs.size() - 1;
}

void TTestCompositor::RemoveOutput(std::size_t output)
{
    const std::lock_guard lock(m_mutex);
    // Sets the slot to null and does not erase it, so the other outputs keep their indexes and a
    // second removal does nothing. An unknown index throws std::out_of_range.
    if (wl_global*& global = m_impl->Outputs.at(output)) {
        wl_global_destroy(global);
        global = nullptr;
    }
    Flush();
}

void TTestCompositor::SetOutputScale(std::size_t output, int scale)
{
    const std::lock_guard lock(m_mutex);
    TImpl::TOutput& known = *m_impl->OutputData.at(output);
    // Stored as well as sent, so that clients which bind the output later are told the same scale.
    known.Mode.Scale = scale;
    for (wl_resource* resource : known.Bound) {
        wl_output_send_scale(resource, scale);
        wl_output_send_done(resource);
    }
    Flush();
}

void TTestCompositor::EnterOutput(std::size_t window, std::size_t output)
{
    const std::lock_guard lock(m_mutex);
    TSurface* surface = SurfaceOf(*m_impl, window);
    // Sent once for each time the client bound this output. If it has not bound it, nothing goes
    // out and no error is raised.
    for (wl_resource* resource : m_impl->OutputData.at(output)->Bound)
        if (SameClient(resource, surface->Resource))
            wl_surface_send_enter(surface->Resource, resource);
    Flush();
}

void TTestCompositor::LeaveOutput(std::size_t window, std::size_t output)
{
    const std::lock_guard lock(m_mutex);
    TSurface* surface = SurfaceOf(*m_impl, window);
    for (wl_resource* resource : m_impl->OutputData.at(output)->Bound)
        if (SameClient(resource, surface->Resource))
            wl_surface_send_leave(surface->Resource, resource);
    Flush();
}

// The scale counts 120ths, so 180 means 1.5. A window whose client asked for no fractional-scale
// object is passed over silently.
void TTestCompositor::SendPreferredScale(std::size_t window, std::uint32_t scale)
{
    const std::lock_guard lock(m_mutex);
    if (wl_resource* fractional = SurfaceOf(*m_impl, window)->Fractional)
        wp_fractional_scale_v1_send_preferred_scale(fractional, scale);
    Flush();
}

void TTestCompositor::DisconnectClients()
{
    const std::lock_guard lock(m_mutex);
    // The resources' destroy functions run here on the calling thread, so when this returns the
    // clients' windows are already marked as gone.
    wl_display_destroy_clients(m_impl->Display);
}
