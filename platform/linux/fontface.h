// The font that the Linux back ends draw their own text in: measured for layout, and drawn
// antialiased into a raster.
//
// Implements:
// - TTextFace, what layout and drawing ask of a font
// - TFreeTypeFace, a face that fontconfig picks for a family and pixel size and FreeType renders,
//   glyph by glyph with no kerning, each glyph's coverage blended over the raster's pixels
#pragma once

#include "platform/raster/raster.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TTextFace {
public:
    virtual ~TTextFace() = default;
    // Pixels above and below the baseline that a line of text takes.
    virtual int Ascent() const = 0;
    virtual int Descent() const = 0;
    // How far the text advances, in pixels; UTF-8, malformed sequences as U+FFFD.
    virtual int Width(std::string_view text) const = 0;
    // Draws the text with its baseline's left end at (x, baseline), in an ordinary colour.
    virtual void Draw(TRaster& raster, int x, int baseline, std::string_view text,
                      TColor color) const = 0;
};

class TFreeTypeFace : public TTextFace {
public:
    // Throws Exception when fontconfig finds no font or FreeType cannot open what it found.
    TFreeTypeFace(const std::string& family, int pixelSize);
    ~TFreeTypeFace() override;
    TFreeTypeFace(const TFreeTypeFace&) = delete;
    TFreeTypeFace& operator=(const TFreeTypeFace&) = delete;

    int Ascent() const override { return m_ascent; }
    int Descent() const override { return m_descent; }
    int Width(std::string_view text) const override;
    void Draw(TRaster& raster, int x, int baseline, std::string_view text,
              TColor color) const override;

private:
    struct TGlyph {
        int Advance{0};
        int Left{0}; // from the pen to the bitmap's left column
        int Top{0};  // from the baseline up to the bitmap's top row
        int Width{0};
        int Rows{0};
        std::vector<unsigned char> Coverage; // Rows x Width, 0 to 255
    };
    const TGlyph& Glyph(char32_t codePoint) const;

    struct TFreeType;
    std::unique_ptr<TFreeType> m_freeType;
    int m_ascent{0};
    int m_descent{0};
    mutable std::unordered_map<char32_t, TGlyph> m_glyphs;
};
