// The failure box's layout, answers and drawing.
#include "platform/linux/messagebox.h"

#include "platform/linux/textlayout.h"

#include <algorithm>

namespace {

// Sizes in logical pixels; the constructor and Paint turn them into device pixels with the same
// scale, so that drawn text starts where the layout left room for it.
constexpr int Margin = 12;
constexpr int TextWidthLimit = 440;
constexpr int MinimumWidth = 240;
constexpr int ButtonWidth = 80;
constexpr int ButtonHeight = 25;
constexpr int ButtonGap = 8;
constexpr int TextToButtons = 18;
constexpr const char* CutMark = "\xE2\x80\xA6";

} // namespace

// Fixes the whole layout once: buttons first, since their width sets the least width of the box,
// then the text wrapped into what remains, then the final size, from which the button bounds are
// measured back. The line height is kept at 1 or more because it divides the room below.
TMessageBox::TMessageBox(const TTextFace& face, std::string_view message, bool canContinue,
                         int roomWidth, int roomHeight, TScale scale)
    : m_face(face), m_scale(scale), m_lineHeight(std::max(face.Ascent() + face.Descent(), 1))
{
    // The measures in device pixels; the text's come from the face, made at the device size.
    const int margin = scale.ToDevice(Margin);
    const int textWidthLimit = scale.ToDevice(TextWidthLimit);
    const int minimumWidth = scale.ToDevice(MinimumWidth);
    const int buttonWidth = scale.ToDevice(ButtonWidth);
    const int buttonHeight = scale.ToDevice(ButtonHeight);
    const int buttonGap = scale.ToDevice(ButtonGap);
    const int textToButtons = scale.ToDevice(TextToButtons);
    // Order matters: index 0 is the first focus, and the last button gives the answer for Escape
    // and closing, which is OK's when there is no Cancel.
    m_buttons.push_back({"OK", true, {}});
    if (canContinue)
        m_buttons.push_back({"Cancel", false, {}});
    const int count = static_cast<int>(m_buttons.size());
    const int buttonsWidth = count * buttonWidth + (count - 1) * buttonGap;

    // The buttons stay whole however small the room: the text gives way.
    const int widest = std::max(roomWidth, buttonsWidth + 2 * margin);
    const int textLimit = std::min(textWidthLimit, widest - 2 * margin);
    const int chrome = 2 * margin + textToButtons + buttonHeight;
    // At scale 1 the chrome is 24 + 18 + 25 = 67, so a room 200 high with 16-pixel lines fits (200
    // - 67) / 16 = 8. At least one line is kept, even if the box then outgrows the room.
    const auto fitting =
        static_cast<std::size_t>(std::max((roomHeight - chrome) / m_lineHeight, 1));
    const auto width = [&face](const std::string& text) { return face.Width(text); };
    // One line more than fits is asked for, which is enough to tell that the text overflows
    // without wrapping the rest. With 8 fitting, a ninth line leaves 7 and the mark.
    m_lines = WrapText(message, textLimit, width, fitting + 1);
    if (m_lines.size() > fitting) {
        m_lines.resize(fitting - 1);
        m_lines.emplace_back(CutMark);
    }

    int textWidth = 0;
    for (const std::string& line : m_lines)
        textWidth = std::max(textWidth, face.Width(line));
    // The lower bound is itself capped at the widest, because std::clamp needs its bounds in
    // order: in a room 200 wide the minimum becomes 200, not 240.
    m_width = std::clamp(std::max(textWidth, buttonsWidth) + 2 * margin,
                         std::min(minimumWidth, widest), widest);
    m_height = chrome + static_cast<int>(m_lines.size()) * m_lineHeight;
    // Right-aligned: in a box 240 wide at scale 1, two buttons start at 240 - 12 - 168 = 60 and at
    // 148.
    int left = m_width - margin - buttonsWidth;
    const int top = m_height - margin - buttonHeight;
    for (TBoxButton& button : m_buttons) {
        button.Bounds = {left, top, left + buttonWidth, top + buttonHeight};
        left += buttonWidth + buttonGap;
    }
}

std::optional<std::size_t> TMessageBox::Pressed() const
{
    return m_pointerOnPressed ? m_pressed : std::nullopt;
}

std::optional<std::size_t> TMessageBox::ButtonAt(int x, int y) const
{
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        const TRect& r = m_buttons[i].Bounds;
        // Half-open like the fills, so the right and bottom edges belong to no button.
        if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom)
            return i;
    }
    return std::nullopt;
}

bool TMessageBox::KeyDown(TBoxKey key)
{
    switch (key) {
    case TBoxKey::Enter:
        Answer(m_focus);
        return false;
    case TBoxKey::Escape:
        Close();
        return false;
    case TBoxKey::Next:
        m_focus = (m_focus + 1) % m_buttons.size();
        return true;
    case TBoxKey::Previous:
        // The size is added before subtracting because the index is unsigned; from 0 of two
        // buttons this gives 1.
        m_focus = (m_focus + m_buttons.size() - 1) % m_buttons.size();
        return true;
    case TBoxKey::Space:
    case TBoxKey::Other:
        break;
    }
    return false;
}

// Space answers on its release, as a pressed button does.
bool TMessageBox::KeyUp(TBoxKey key)
{
    if (key == TBoxKey::Space)
        Answer(m_focus);
    return false;
}

bool TMessageBox::LeftDown(int x, int y)
{
    m_pressed = ButtonAt(x, y);
    m_pointerOnPressed = m_pressed.has_value();
    if (m_pressed)
        m_focus = *m_pressed;
    return true;
}

bool TMessageBox::PointerMove(int x, int y)
{
    if (!m_pressed)
        return false;
    // Another button counts as off, since the index must match the one pressed.
    const bool on = ButtonAt(x, y) == m_pressed;
    if (on == m_pointerOnPressed)
        return false;
    m_pointerOnPressed = on;
    return true;
}

bool TMessageBox::LeftUp(int x, int y)
{
    if (!m_pressed)
        return false;
    // Copied before the reset, as both the comparison and the answer still need it.
    const std::size_t pressed = *m_pressed;
    m_pressed.reset();
    m_pointerOnPressed = false;
    if (ButtonAt(x, y) != pressed)
        return true;
    Answer(pressed);
    return false;
}

void TMessageBox::Close()
{
    Answer(m_buttons.size() - 1);
}

void TMessageBox::Paint(TRaster& raster) const
{
    raster.FillRect({0, 0, m_width, m_height}, clBtnFace);
    const TColor text = raster.Resolve(clBtnText);
    const int margin = m_scale.ToDevice(Margin);
    int baseline = margin + m_face.Ascent();
    for (const std::string& line : m_lines) {
        m_face.Draw(raster, margin, baseline, line, text);
        baseline += m_lineHeight;
    }
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        const TBoxButton& button = m_buttons[i];
        TRect r = button.Bounds;
        // One ring of the bevel, then the next one in; ring k lies between the device images
        // of logical offsets k and k + 1 from the edge.
        int rings = 0;
        const auto ring = [&](TColor topLeft, TColor bottomRight) {
            // Differences of scaled offsets add up to the scaled total, so rounding does not build
            // up from ring to ring.
            const int w = m_scale.ToDevice(rings + 1) - m_scale.ToDevice(rings);
            raster.FillRect({r.Left, r.Top, r.Right - w, r.Top + w}, topLeft);
            raster.FillRect({r.Left, r.Top, r.Left + w, r.Bottom - w}, topLeft);
            // The top and left strips stop short, leaving the top-right and bottom-left corners to
            // this colour.
            raster.FillRect({r.Left, r.Bottom - w, r.Right, r.Bottom}, bottomRight);
            raster.FillRect({r.Right - w, r.Top, r.Right, r.Bottom}, bottomRight);
            r = {r.Left + w, r.Top + w, r.Right - w, r.Bottom - w};
            ++rings;
        };
        const bool pressed = Pressed() == i;
        if (i == m_focus)
            ring(cl3DDkShadow, cl3DDkShadow);
        if (pressed) {
            ring(clBtnShadow, clBtnShadow);
        } else {
            ring(clBtnHighlight, cl3DDkShadow);
            ring(cl3DLight, clBtnShadow);
        }
        const TRect& b = button.Bounds;
        const int shift = pressed ? m_scale.ToDevice(1) : 0;
        const int x = (b.Left + b.Right - m_face.Width(button.Caption)) / 2;
        // Centres ascent plus descent: for bounds 0 to 25, ascent 12 and descent 4, the baseline
        // is 33 / 2 = 16.
        const int y = (b.Top + b.Bottom + m_face.Ascent() - m_face.Descent()) / 2;
        m_face.Draw(raster, x + shift, y + shift, button.Caption, text);
    }
}
