// The failure box as every Linux back end shows it: its layout, its answers to keys and the
// pointer in neutral terms, and its picture drawn into a raster. A back end only makes the
// window, turns its events into the calls below and puts the raster.
//
// Implements:
// - lines wrapped at a fixed width in the given face
// - OK (and Cancel where the program can carry on) at the bottom right, as a Windows message box
//   has them
// - a box no larger than the room it is given, its text cut with a last line "…" where it would not
//   fit, so that the buttons always show
// - Enter for the focused button (OK at first), Escape and closing for the last button, Tab and the
//   arrow keys between the buttons, a click on a button, Space on its release
// - all of it at a screen scale: laid out in device pixels, its measures and bevels scaled by the
//   shared rule, its text in a face made at the device size, never an enlarged picture
#pragma once

#include "platform/graphics.h"
#include "platform/linux/fontface.h"
#include "platform/raster/raster.h"
#include "platform/scale.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The font every Linux back end draws the box's text in; at a scale, a face of
// scale.ToDevice(MessageBoxFontPixels) pixels.
inline constexpr const char* MessageBoxFontFamily = "DejaVu Sans";
inline constexpr int MessageBoxFontPixels = 13;
// Left of the screen on each axis for the frame a window manager or compositor draws around the
// box, so that the framed box fits.
inline constexpr int MessageBoxFrameRoom = 48;

// The keys the box answers, as a back end translates them.
enum class TBoxKey {
    Enter, // Return and the keypad's Enter
    Escape,
    Next,     // Tab, Right
    Previous, // Shift+Tab, Left
    Space,
    Other,
};

// The box's key for a keysym, X11's and xkbcommon's being the same numbers.
TBoxKey BoxKey(std::uint32_t keysym, bool shift);

struct TBoxButton {
    std::string Caption;
    bool Result;
    TRect Bounds;
};

class TMessageBox {
public:
    // Room: the largest box the screen has place for. The face must outlive the box. Everything
    // below, room and input included, is in device pixels at `scale`, which the face is made for.
    TMessageBox(const TTextFace& face, std::string_view message, bool canContinue, int roomWidth,
                int roomHeight, TScale scale = {});

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::vector<std::string>& Lines() const { return m_lines; }
    const std::vector<TBoxButton>& Buttons() const { return m_buttons; }
    std::size_t Focus() const { return m_focus; }
    // The button shown pressed: a left press began on it and the pointer is on it.
    std::optional<std::size_t> Pressed() const;
    std::optional<std::size_t> ButtonAt(int x, int y) const;

    // Input, in box coordinates; each says whether the box looks different now.
    bool KeyDown(TBoxKey key);
    bool KeyUp(TBoxKey key);
    bool LeftDown(int x, int y);
    bool PointerMove(int x, int y);
    bool LeftUp(int x, int y);
    // The box was closed or destroyed: the last button's answer, as Escape.
    void Close();

    bool Answered() const { return m_answer.has_value(); }
    // True for OK, false for Cancel; false until answered.
    bool Result() const { return m_answer.value_or(false); }

    // Draws the whole box into a raster of its size, system colours resolved by the raster.
    void Paint(TRaster& raster) const;

private:
    void Answer(std::size_t button) { m_answer = m_buttons[button].Result; }

    const TTextFace& m_face;
    TScale m_scale;
    std::vector<std::string> m_lines;
    std::vector<TBoxButton> m_buttons;
    int m_width{0};
    int m_height{0};
    int m_lineHeight{0};
    std::size_t m_focus{0};
    std::optional<std::size_t> m_pressed; // the button the left press began on
    bool m_pointerOnPressed{false};
    std::optional<bool> m_answer;
};
