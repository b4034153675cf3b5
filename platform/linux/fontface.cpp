// A font found by fontconfig and rendered by FreeType into the raster; both libraries opened the
// first time a face is made, since most runs never show text of their own.
#include "platform/linux/fontface.h"

#include "platform/linux/library.h"
#include "platform/linux/textlayout.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace {

// What the face calls of each library, by their names without the prefix.
#define FORM1_FONTCONFIG_FUNCTIONS(X)                                                              \
    X(Fc, PatternCreate)                                                                           \
    X(Fc, PatternAddString)                                                                        \
    X(Fc, PatternAddDouble)                                                                        \
    X(Fc, ConfigSubstitute)                                                                        \
    X(Fc, DefaultSubstitute)                                                                       \
    X(Fc, FontMatch)                                                                               \
    X(Fc, PatternDestroy)                                                                          \
    X(Fc, PatternGetString)                                                                        \
    X(Fc, PatternGetInteger)
// A FreeType call added below needs its name here first. Each name listed becomes a requirement,
// since a library that lacks one is closed and reported as missing.
#define FORM1_FREETYPE_FUNCTIONS(X)                                                                \
    X(FT_, Init_FreeType)                                                                          \
    X(FT_, Done_FreeType)                                                                          \
    X(FT_, New_Face)                                                                               \
    X(FT_, Done_Face)                                                                              \
    X(FT_, Set_Pixel_Sizes)                                                                        \
    X(FT_, Get_Char_Index)                                                                         \
    X(FT_, Load_Glyph)                                                                             \
    X(FT_, Render_Glyph)

// Fc() and FT() are called through only once the face's constructor has seen both loaded.
FORM1_LIBRARY_DECLARATIONS(Fc, TFontconfigFunctions, FORM1_FONTCONFIG_FUNCTIONS)
FORM1_LIBRARY_DEFINITIONS(Fc, TFontconfigFunctions, FORM1_FONTCONFIG_FUNCTIONS,
                          "libfontconfig.so.1", "")
FORM1_LIBRARY_DECLARATIONS(FT, TFreeTypeFunctions, FORM1_FREETYPE_FUNCTIONS)
FORM1_LIBRARY_DEFINITIONS(FT, TFreeTypeFunctions, FORM1_FREETYPE_FUNCTIONS, "libfreetype.so.6", "")

} // namespace

// Both handles start null, so a face constructor that throws part way still releases just what it
// had opened: m_freeType is complete by then and is destroyed with the exception.
struct TFreeTypeFace::TFreeType {
    FT_Library Library{nullptr};
    FT_Face Face{nullptr};
    ~TFreeType()
    {
        // The face goes first, because closing the library also destroys the faces still open in
        // it and would leave this handle dangling.
        if (Face)
            FT().Done_Face(Face);
        if (Library)
            FT().Done_FreeType(Library);
    }
};

namespace {

// The file and face index fontconfig matches to the family at the size; nothing found throws.
std::pair<std::string, int> MatchFont(const std::string& family, int pixelSize)
{
    FcPattern* pattern = Fc().PatternCreate();
    if (!pattern)
        throw Exception("Cannot ask fontconfig for a font: out of memory");
    // Family and size must be in the pattern before the substitutions, which apply the user's
    // configuration and fill in what is still unset; FontMatch expects both to have run.
    Fc().PatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    Fc().PatternAddDouble(pattern, FC_PIXEL_SIZE, pixelSize);
    Fc().ConfigSubstitute(nullptr, pattern, FcMatchPattern);
    Fc().DefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = Fc().FontMatch(nullptr, pattern, &result);
    Fc().PatternDestroy(pattern);
    FcChar8* file = nullptr;
    int index = 0;
    std::pair<std::string, int> found;
    // The string returned belongs to match, so it is copied into found before match is destroyed.
    if (match && Fc().PatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
        // The result goes unchecked because index keeps its 0, the first face in the file, when
        // the pattern has none.
        Fc().PatternGetInteger(match, FC_INDEX, 0, &index);
        found = {reinterpret_cast<const char*>(file), index};
    }
    if (match)
        Fc().PatternDestroy(match);
    // Thrown only here, after both patterns are released, so that a failed match leaks neither.
    if (found.first.empty())
        throw Exception("fontconfig finds no font for \"" + family + "\"");
    return found;
}

// 26.6 fixed point to whole pixels, rounded up where a line must hold all of a glyph.
int Ceil26Dot6(FT_Pos value)
{
    // There are 64 units to a pixel, so adding 63 lifts any fraction to the next whole one: 640
    // gives 703 >> 6 = 10, and 641 gives 704 >> 6 = 11.
    return static_cast<int>((value + 63) >> 6);
}

} // namespace

TFreeTypeFace::TFreeTypeFace(const std::string& family, int pixelSize)
    : m_freeType(std::make_unique<TFreeType>())
{
    // Said as the reason no face can be made, the same as when no font is found.
    if (!FcMissing().empty())
        throw Exception(FcMissing());
    if (!FTMissing().empty())
        throw Exception(FTMissing());
    const auto [file, index] = MatchFont(family, pixelSize);
    if (FT().Init_FreeType(&m_freeType->Library) != 0)
        throw Exception("Cannot start FreeType");
    if (FT().New_Face(m_freeType->Library, file.c_str(), index, &m_freeType->Face) != 0)
        throw Exception("FreeType cannot open the font file " + file);
    // A width of 0 means the same as the height. The size must be set before the metrics below are
    // read, as they are scaled to it.
    if (FT().Set_Pixel_Sizes(m_freeType->Face, 0, static_cast<FT_UInt>(pixelSize)) != 0)
        throw Exception("The font file " + file + " has no size of " + std::to_string(pixelSize) +
                        " pixels");
    const FT_Size_Metrics& metrics = m_freeType->Face->size->metrics;
    m_ascent = Ceil26Dot6(metrics.ascender);
    // FreeType gives the descender as negative below the baseline. Negating before rounding keeps
    // the whole depth: -150 becomes 150 and then 3 pixels, where rounding first would give 2.
    m_descent = Ceil26Dot6(-metrics.descender);
}

// Defined here because destroying m_freeType needs the complete TFreeType, which the header only
// declares.
TFreeTypeFace::~TFreeTypeFace() = default;

// Renders a character on first use and answers from m_glyphs afterwards. The reference stays good
// while other glyphs are added, since an unordered_map does not move its elements.
const TFreeTypeFace::TGlyph& TFreeTypeFace::Glyph(char32_t codePoint) const
{
    if (const auto found = m_glyphs.find(codePoint); found != m_glyphs.end())
        return found->second;
    TGlyph glyph;
    FT_Face face = m_freeType->Face;
    // A character the font lacks shows as its missing-glyph box, as it would in any one font.
    const FT_UInt index = FT().Get_Char_Index(face, codePoint);
    // When either call fails the glyph stays all zero and is cached like that: it takes no room,
    // draws nothing and is not tried again.
    if (FT().Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT) == 0 &&
        FT().Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        // The slot belongs to the face and is overwritten by the next load, hence the copy of
        // everything Draw needs.
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        // Rounded to the nearest pixel, 32 being half of one: 479 gives 7 and 480 gives 8.
        glyph.Advance = static_cast<int>((slot->advance.x + 32) >> 6);
        glyph.Left = slot->bitmap_left;
        glyph.Top = slot->bitmap_top;
        // A bitmap in another pixel format keeps its advance but has no coverage, so it leaves a
        // gap in the text.
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            glyph.Width = static_cast<int>(bitmap.width);
            glyph.Rows = static_cast<int>(bitmap.rows);
            glyph.Coverage.resize(static_cast<std::size_t>(glyph.Width) *
                                  static_cast<std::size_t>(glyph.Rows));
            for (int row = 0; row < glyph.Rows; ++row) {
                // Rows lie pitch bytes apart, which can be more than the width; the copy packs
                // them without padding, as Draw's indexing expects.
                const unsigned char* source = bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
                std::copy(source, source + glyph.Width,
                          glyph.Coverage.begin() + static_cast<long>(row) * glyph.Width);
            }
        }
    }
    return m_glyphs.emplace(codePoint, std::move(glyph)).first->second;
}

// Adds up the same rounded advances that Draw moves its pen by, so measured and drawn text agree
// to the pixel.
int TFreeTypeFace::Width(std::string_view text) const
{
    int width = 0;
    for (const char32_t c : DecodeUtf8(text))
        width += Glyph(c).Advance;
    return width;
}

void TFreeTypeFace::Draw(TRaster& raster, int x, int baseline, std::string_view text,
                         TColor color) const
{
    // Mixes each 8-bit channel by alpha, from 0 (all under) to 255 (all over); the 127 rounds to
    // nearest. With under 200, over 0 and alpha 64: (200 * 191 + 127) / 255 = 150.
    const auto blend = [](TColor under, TColor over, unsigned alpha) {
        TColor out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const unsigned a = over >> shift & 0xFF, b = under >> shift & 0xFF;
            out |= static_cast<TColor>((a * alpha + b * (255 - alpha) + 127) / 255) << shift;
        }
        return out;
    };
    int pen = x;
    for (const char32_t c : DecodeUtf8(text)) {
        const TGlyph& glyph = Glyph(c);
        for (int row = 0; row < glyph.Rows; ++row) {
            // Top counts upwards while y grows downwards: with the baseline at 20 and a Top of 9,
            // the first row lands on y 11.
            const int y = baseline - glyph.Top + row;
            if (y < 0 || y >= raster.Height())
                continue;
            for (int column = 0; column < glyph.Width; ++column) {
                const int px = pen + glyph.Left + column;
                const unsigned alpha =
                    glyph.Coverage[static_cast<std::size_t>(row * glyph.Width + column)];
                // Clipped before the raster is read, so text may start left of it or run past its
                // right edge.
                if (alpha == 0 || px < 0 || px >= raster.Width())
                    continue;
                // Blends over what the pixel holds now, including earlier glyphs of this text
                // where two overlap.
                raster.FillRect({px, y, px + 1, y + 1},
                                blend(raster.Pixel(px, y), color & 0xFFFFFF, alpha));
            }
        }
        pen += glyph.Advance;
    }
}
