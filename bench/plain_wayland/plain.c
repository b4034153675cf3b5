/* The yardstick for the native benchmark under Wayland: the same window and the same two toggle
 * buttons as the native form1, written straight on libwayland-client with nothing in between. An
 * xdg-shell toplevel titled "Form1", the compositor's decorations asked for through
 * xdg-decoration, and each paint drawn whole into a wl_shm buffer (XRGB8888) that the compositor
 * has released, attached and damaged as one picture. Wayland has no resource database: the button
 * face is Windows' default, as form1's is there. */
#define _GNU_SOURCE /* memfd_create */
#include "xdg-decoration-client.h"
#include "xdg-shell-client.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

typedef struct {
    int left, top, width, height;
    int raised;
} Button;

/* Creation order is z-order: the second button lies inside the first and is hit first. */
static Button buttons[] = {
    {100, 100, 200, 50, 1},
    {160, 120, 50, 20, 1},
};
enum { ButtonCount = sizeof buttons / sizeof buttons[0], Width = 400, Height = 300 };
enum { Face = 0xF0F0F0, White = 0xFFFFFF, Gray = 0x808080 };

/* A buffer is the compositor's from its attach until its release. */
typedef struct {
    struct wl_buffer* buffer;
    uint32_t* pixels;
    int busy;
} Buffer;

static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct xdg_wm_base* wmBase;
static struct zxdg_decoration_manager_v1* decorationManager;
static struct wl_seat* seat;
static struct wl_pointer* pointer;
static struct wl_surface* surface;
static Buffer frames[2];
static int configured, dirty, closed;
static wl_fixed_t pointerX, pointerY; /* 24.8 fixed point: a shift right by 8 is the floor */

static void Fill(uint32_t* p, int left, int top, int right, int bottom, uint32_t color)
{
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            p[y * Width + x] = color;
}

/* A line leaves out its end point, as on Windows; the buttons' lines are all straight. */
static void Line(uint32_t* p, int x0, int y0, int x1, int y1, uint32_t color)
{
    if (x0 == x1)
        Fill(p, x0, y0, x0 + 1, y1, color);
    else
        Fill(p, x0, y0, x1, y0 + 1, color);
}

static void PaintButton(uint32_t* p, const Button* b)
{
    const int l = b->left, t = b->top, r = b->left + b->width, bottom = b->top + b->height;
    Fill(p, l, t, r, bottom, Face);
    Line(p, l, t, l, bottom, b->raised ? White : Gray);
    Line(p, l, t, r, t, b->raised ? White : Gray);
    Line(p, r, t, r, bottom, b->raised ? Gray : White);
    Line(p, l, bottom, r, bottom, b->raised ? Gray : White);
}

static void BufferRelease(void* data, struct wl_buffer* buffer)
{
    (void)buffer;
    ((Buffer*)data)->busy = 0;
}

static const struct wl_buffer_listener bufferListener = {BufferRelease};

static int MakeBuffer(Buffer* frame)
{
    const int stride = Width * 4, bytes = stride * Height;
    const int fd = memfd_create("plain", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, bytes) != 0)
        return 0;
    frame->pixels = mmap(NULL, (size_t)bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (frame->pixels == MAP_FAILED) {
        close(fd);
        return 0;
    }
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, bytes);
    frame->buffer =
        wl_shm_pool_create_buffer(pool, 0, Width, Height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_buffer_add_listener(frame->buffer, &bufferListener, frame);
    return 1;
}

/* Paints the whole window into a buffer the compositor does not hold; with none free, the paint
 * waits for a release. */
static void Paint(void)
{
    Buffer* frame = NULL;
    for (int i = 0; i < 2 && !frame; ++i)
        if (!frames[i].busy)
            frame = &frames[i];
    if (!frame)
        return;
    if (!frame->buffer && !MakeBuffer(frame)) {
        fprintf(stderr, "plain: cannot make a buffer\n");
        exit(1);
    }
    Fill(frame->pixels, 0, 0, Width, Height, Face);
    for (int i = 0; i < ButtonCount; ++i)
        PaintButton(frame->pixels, &buttons[i]);
    wl_surface_attach(surface, frame->buffer, 0, 0);
    wl_surface_damage_buffer(surface, 0, 0, Width, Height);
    wl_surface_commit(surface);
    frame->busy = 1;
    dirty = 0;
}

/* The topmost button that strictly contains the point flips; a release anywhere else does nothing.
 */
static int Release(int x, int y)
{
    for (int i = ButtonCount - 1; i >= 0; --i) {
        Button* b = &buttons[i];
        if (b->left < x && x < b->left + b->width && b->top < y && y < b->top + b->height) {
            b->raised = !b->raised;
            return 1;
        }
    }
    return 0;
}

static void PointerEnter(void* data, struct wl_pointer* p, uint32_t serial, struct wl_surface* s,
                         wl_fixed_t x, wl_fixed_t y)
{
    (void)data, (void)p, (void)serial, (void)s;
    pointerX = x;
    pointerY = y;
}

static void PointerLeave(void* data, struct wl_pointer* p, uint32_t serial, struct wl_surface* s)
{
    (void)data, (void)p, (void)serial, (void)s;
}

static void PointerMotion(void* data, struct wl_pointer* p, uint32_t time, wl_fixed_t x,
                          wl_fixed_t y)
{
    (void)data, (void)p, (void)time;
    pointerX = x;
    pointerY = y;
}

static void PointerButton(void* data, struct wl_pointer* p, uint32_t serial, uint32_t time,
                          uint32_t button, uint32_t state)
{
    (void)data, (void)p, (void)serial, (void)time;
    if (state == WL_POINTER_BUTTON_STATE_RELEASED &&
        (button == BTN_LEFT || button == BTN_RIGHT || button == BTN_MIDDLE) &&
        Release(pointerX >> 8, pointerY >> 8))
        dirty = 1;
}

static void PointerAxis(void* data, struct wl_pointer* p, uint32_t time, uint32_t axis,
                        wl_fixed_t value)
{
    (void)data, (void)p, (void)time, (void)axis, (void)value;
}

static void PointerFrame(void* data, struct wl_pointer* p)
{
    (void)data, (void)p;
}

static void PointerAxisSource(void* data, struct wl_pointer* p, uint32_t source)
{
    (void)data, (void)p, (void)source;
}

static void PointerAxisStop(void* data, struct wl_pointer* p, uint32_t time, uint32_t axis)
{
    (void)data, (void)p, (void)time, (void)axis;
}

static void PointerAxisDiscrete(void* data, struct wl_pointer* p, uint32_t axis, int32_t discrete)
{
    (void)data, (void)p, (void)axis, (void)discrete;
}

static const struct wl_pointer_listener pointerListener = {
    .enter = PointerEnter,
    .leave = PointerLeave,
    .motion = PointerMotion,
    .button = PointerButton,
    .axis = PointerAxis,
    .frame = PointerFrame,
    .axis_source = PointerAxisSource,
    .axis_stop = PointerAxisStop,
    .axis_discrete = PointerAxisDiscrete,
};

static void SeatCapabilities(void* data, struct wl_seat* s, uint32_t capabilities)
{
    (void)data;
    if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !pointer) {
        pointer = wl_seat_get_pointer(s);
        wl_pointer_add_listener(pointer, &pointerListener, NULL);
    }
}

static void SeatName(void* data, struct wl_seat* s, const char* name)
{
    (void)data, (void)s, (void)name;
}

static const struct wl_seat_listener seatListener = {SeatCapabilities, SeatName};

static void Ping(void* data, struct xdg_wm_base* base, uint32_t serial)
{
    (void)data;
    xdg_wm_base_pong(base, serial);
}

static const struct xdg_wm_base_listener wmBaseListener = {Ping};

static void Global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version)
{
    (void)data;
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        wmBase = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(wmBase, &wmBaseListener, NULL);
    } else if (strcmp(interface, zxdg_decoration_manager_v1_interface.name) == 0)
        decorationManager =
            wl_registry_bind(registry, name, &zxdg_decoration_manager_v1_interface, 1);
    else if (strcmp(interface, wl_seat_interface.name) == 0) {
        seat = wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5);
        wl_seat_add_listener(seat, &seatListener, NULL);
    }
}

static void GlobalRemove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registryListener = {Global, GlobalRemove};

static void SurfaceConfigure(void* data, struct xdg_surface* s, uint32_t serial)
{
    (void)data;
    /* The compositor waits for a commit that follows the ack (sway for up to 200 ms): every
     * configure is answered with a frame. */
    xdg_surface_ack_configure(s, serial);
    configured = 1;
    dirty = 1;
}

static const struct xdg_surface_listener surfaceListener = {SurfaceConfigure};

/* The window keeps its 400x300 whatever size the compositor suggests. */
static void ToplevelConfigure(void* data, struct xdg_toplevel* t, int32_t width, int32_t height,
                              struct wl_array* states)
{
    (void)data, (void)t, (void)width, (void)height, (void)states;
}

static void ToplevelClose(void* data, struct xdg_toplevel* t)
{
    (void)data, (void)t;
    closed = 1;
}

static const struct xdg_toplevel_listener toplevelListener = {.configure = ToplevelConfigure,
                                                              .close = ToplevelClose};

int main(void)
{
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "plain: cannot connect to a Wayland compositor\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, NULL);
    wl_display_roundtrip(display);
    if (!compositor || !shm || !wmBase) {
        fprintf(stderr, "plain: the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
        return 1;
    }

    surface = wl_compositor_create_surface(compositor);
    struct xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(wmBase, surface);
    xdg_surface_add_listener(xdgSurface, &surfaceListener, NULL);
    struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
    xdg_toplevel_add_listener(toplevel, &toplevelListener, NULL);
    xdg_toplevel_set_title(toplevel, "Form1");
    xdg_toplevel_set_app_id(toplevel, "plain");
    if (decorationManager) {
        struct zxdg_toplevel_decoration_v1* decoration =
            zxdg_decoration_manager_v1_get_toplevel_decoration(decorationManager, toplevel);
        zxdg_toplevel_decoration_v1_set_mode(decoration,
                                             ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
    }
    wl_surface_commit(surface);

    /* Everything already here is handled before one paint shows it all. */
    while (!closed && wl_display_dispatch(display) != -1) {
        while (!closed && wl_display_dispatch_pending(display) > 0)
            ;
        if (dirty && configured)
            Paint();
        wl_display_flush(display);
    }
    if (!closed) {
        fprintf(stderr, "plain: lost the connection to the compositor\n");
        return 1;
    }
    wl_display_disconnect(display);
    return 0;
}
