// The surface a form window paints on: a raster of the client area with GDI's pixel rules, whose
// changed and exposed parts go to the window as one client-side image per paint, so that the
// window shows exactly what the raster holds and never a half-drawn frame.
//
// Implements:
// - FillRect and Line on the raster, with the system colours of the paint
//
// Where the visual's pixels are 32-bit 0x00RRGGBB in the host's order (the common TrueColor case),
// the raster draws straight into the image the server reads, with neither copy nor conversion;
// other visuals (any TrueColor or DirectColor one, by its masks, each channel scaled to its full
// range) keep a raster of their own converted into the image. The put sends what the paint changed
// and what was exposed with XPutImage, which copies the pixels out before it returns: for a form's
// window that costs less than a shared segment would (no extension library, no round trips).
#pragma once

#include "platform/raster/raster.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The cells of a DirectColor colormap whose channels are linear ramps, 0 to full strength: the
// colormap that shows a surface's pixels in their colours on that visual.
std::vector<XColor> LinearRamps(const XVisualInfo& visual);

class TX11Surface : public TCanvasSurface {
public:
    // Throws Exception when the visual's pixels are not red, green and blue masks.
    TX11Surface(Display* display, Visual* visual, int depth);
    ~TX11Surface() override;
    TX11Surface(const TX11Surface&) = delete;
    TX11Surface& operator=(const TX11Surface&) = delete;

    // Starts a paint of a client area of the given size, resolving system colours by the table.
    void Begin(int width, int height, const TSystemColors& systemColors);
    // Puts to the window what the paint changed and the given (exposed) parts; after a new image
    // or size, the whole. Whatever lies outside the raster and the image is left out.
    void Put(Drawable window, GC gc, const std::vector<TRect>& parts);

    const TRaster& Raster() const { return m_raster; }
    // For a painter that draws into the raster itself, between Begin and Put.
    TRaster& Raster() { return m_raster; }

    void FillRect(const TRect& rect, TColor color) override { m_raster.FillRect(rect, color); }
    void Line(TPoint from, TPoint to, TColor color) override { m_raster.Line(from, to, color); }

private:
    struct TImageDeleter {
        void operator()(XImage* image) const;
    };
    void CreateImage(int width, int height);
    void ReleaseImage();
    unsigned long PixelOf(TColor color) const;
    void Convert(const TRect& part);

    Display* m_display;
    Visual* m_visual;
    int m_depth;
    // Each channel's pixel bits for each 8-bit value, in place.
    std::array<std::array<unsigned long, 256>, 3> m_channels{};
    bool m_direct32{false}; // 0x00RRGGBB in host order: the raster draws into the image
    TRaster m_raster{0, 0};
    TSystemColors m_systemColors{};
    bool m_whole{true}; // the next put sends the whole image
    // The image's pixels: pages of their own, zero, and made present in one call rather than by a
    // fault on each page at the first paint, which writes every one of them.
    struct TPixelPages {
        std::uint32_t* Pixels{nullptr};
        std::size_t Bytes{0};
        TPixelPages() = default;
        explicit TPixelPages(std::size_t bytes);
        ~TPixelPages();
        TPixelPages(TPixelPages&& other) noexcept;
        TPixelPages& operator=(TPixelPages&& other) noexcept;
    };
    // The whole picture: the colour of its first pixel filled on the server around the smallest
    // rectangle that holds every other colour, which alone goes as an image.
    void PutWhole(Drawable window, GC gc, int right, int bottom);
    TPixelPages m_data;
    std::uint32_t* m_pixels{nullptr}; // m_data's, while there is an image
    std::size_t m_stride{0};          // in pixels
    std::unique_ptr<XImage, TImageDeleter> m_image;
};
