// The Wayland back end's rules of sizes and positions that need no compositor.
//
// Implements:
// - the client size a toplevel takes from a configure;
// - whether a shared-memory buffer of a size can be made;
// - the pixel a pointer's fixed-point position falls in.
#pragma once

// The client size a toplevel takes from a configure: the compositor's where it gives one, and
// where it leaves a side to the client (0 or less), the form's current one; the current size
// whole when no shared-memory buffer can have the size asked for.
struct TClientSize {
    int Width{0};
    int Height{0};
    bool operator==(const TClientSize&) const = default;
};
TClientSize ConfiguredSize(int configuredWidth, int configuredHeight, TClientSize current);
// Whether a buffer of 4-byte pixels of that size can be made: wl_shm gives a pool's size and a
// buffer's stride as 32-bit signed integers.
bool BufferFits(long long width, long long height);

// The pixel a surface-local position in 24.8 fixed point lies in: the floor, so that -0.5 is in
// pixel -1, outside the window, not in pixel 0.
int SurfacePixel(int fixed);
