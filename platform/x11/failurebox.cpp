// The failure box: layout, drawing and its own small loop inside the widget set's.
#include "platform/x11/failurebox.h"

#include "platform/x11/formwindow.h"
#include "platform/x11/surface.h"
#include "platform/x11/x11.h"

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>

namespace {

constexpr const char* FontName = "DejaVu Sans:pixelsize=13";
constexpr int Margin = 12;
constexpr int TextWidthLimit = 440;
constexpr int MinimumWidth = 240;
constexpr int ButtonWidth = 80;
constexpr int ButtonHeight = 25;
constexpr int ButtonGap = 8;
constexpr int TextToButtons = 18;

constexpr int BtnFace = 15, BtnShadow = 16, BtnText = 18, BtnHighlight = 20, BtnDkShadow = 21,
              BtnLight = 22;

// The UTF-8 sequence that starts the text: its length, and whether it is well formed. A
// malformed one is as long as its longest start that could have begun a character, at least
// one byte, and stands for one U+FFFD.
std::pair<std::size_t, bool> Sequence(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {1, true};
    const std::size_t length = lead >= 0xC2 && lead < 0xE0   ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    if (length == 0)
        return {1, false};
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    std::size_t i = 1;
    while (i < length && i < text.size() &&
           (i == 1 ? byte(1) >= low && byte(1) <= high : (byte(i) & 0xC0) == 0x80))
        ++i;
    return {i, i == length};
}

// The text's characters, each a valid UTF-8 sequence.
std::vector<std::string> Characters(std::string_view text)
{
    std::vector<std::string> characters;
    while (!text.empty()) {
        const auto [length, valid] = Sequence(text);
        characters.emplace_back(valid ? text.substr(0, length) : "\xEF\xBF\xBD");
        text.remove_prefix(length);
    }
    return characters;
}

void WrapParagraph(const std::vector<std::string>& characters, int maxWidth,
                   const std::function<int(const std::string&)>& width,
                   std::vector<std::string>& lines)
{
    std::size_t start = 0;
    while (start < characters.size()) {
        std::string line;
        std::size_t end = start;
        std::size_t lastSpace = 0; // where the line would break, 0 for nowhere yet
        while (end < characters.size()) {
            const std::string longer = line + characters[end];
            if (end > start && width(longer) > maxWidth)
                break;
            line = longer;
            ++end;
            if (characters[end - 1] == " ")
                lastSpace = end;
        }
        if (end < characters.size() && lastSpace > start)
            end = lastSpace;
        line.clear();
        for (std::size_t i = start; i < end; ++i)
            line += characters[i];
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(line);
        start = end;
        while (start < characters.size() && characters[start] == " " && end != characters.size())
            ++start;
    }
}

class TFailureBox : public TX11EventTarget {
public:
    TFailureBox(TX11WidgetSet& widgetSet, XftFont* font, std::string_view message,
                bool canContinue);
    ~TFailureBox();
    TFailureBox(const TFailureBox&) = delete;
    TFailureBox& operator=(const TFailureBox&) = delete;

    bool Answer();

    void HandleEvent(const XEvent& event) override;

private:
    struct TButton {
        const char* Caption;
        bool Result;
        TRect Bounds;
    };

    void Place();
    void Paint();
    void DrawButton(const TButton& button, bool focused, bool pressed);
    void Finish(bool result);
    void Key(const XKeyEvent& event);
    std::optional<std::size_t> ButtonAt(int x, int y) const;
    int TextWidth(const std::string& text) const;

    TX11WidgetSet& m_widgetSet;
    Display* m_display;
    XftFont* m_font;
    std::vector<std::string> m_lines;
    std::vector<TButton> m_buttons;
    int m_width{0};
    int m_height{0};
    int m_lineHeight{0};
    Window m_window{0};
    Pixmap m_buffer{0};
    GC m_gc{nullptr};
    XftDraw* m_draw{nullptr};
    TX11Surface m_surface;
    std::size_t m_focus{0};
    std::optional<std::size_t> m_pressed; // the button the left press began on
    bool m_pointerOnPressed{false};
    bool m_mapped{false};
    bool m_done{false};
    bool m_result{false};
};

TFailureBox::TFailureBox(TX11WidgetSet& widgetSet, XftFont* font, std::string_view message,
                         bool canContinue)
    : m_widgetSet(widgetSet), m_display(widgetSet.XDisplay()), m_font(font),
      m_surface(m_display, widgetSet.XVisual(), widgetSet.XDepth())
{
    m_lines = WrapText(message, TextWidthLimit,
                       [this](const std::string& text) { return TextWidth(text); });
    int textWidth = 0;
    for (const std::string& line : m_lines)
        textWidth = std::max(textWidth, TextWidth(line));
    m_lineHeight = font->ascent + font->descent;

    m_buttons.push_back({"OK", true, {}});
    if (canContinue)
        m_buttons.push_back({"Cancel", false, {}});
    const int count = static_cast<int>(m_buttons.size());
    const int buttonsWidth = count * ButtonWidth + (count - 1) * ButtonGap;
    m_width = std::max({textWidth + 2 * Margin, buttonsWidth + 2 * Margin, MinimumWidth});
    const int textHeight = static_cast<int>(m_lines.size()) * m_lineHeight;
    m_height = Margin + textHeight + TextToButtons + ButtonHeight + Margin;
    // The buttons in a row at the bottom right, as a Windows message box has them.
    int left = m_width - Margin - buttonsWidth;
    const int top = m_height - Margin - ButtonHeight;
    for (TButton& button : m_buttons) {
        button.Bounds = {left, top, left + ButtonWidth, top + ButtonHeight};
        left += ButtonWidth + ButtonGap;
    }
    Place();
}

TFailureBox::~TFailureBox()
{
    m_widgetSet.RemoveTarget(m_window);
    if (m_draw)
        XftDrawDestroy(m_draw);
    if (m_gc)
        XFreeGC(m_display, m_gc);
    if (m_buffer)
        XFreePixmap(m_display, m_buffer);
    if (m_window)
        XDestroyWindow(m_display, m_window);
    XFlush(m_display);
}

int TFailureBox::TextWidth(const std::string& text) const
{
    XGlyphInfo extents{};
    XftTextExtentsUtf8(m_display, m_font, reinterpret_cast<const FcChar8*>(text.data()),
                       static_cast<int>(text.size()), &extents);
    return extents.xOff;
}

// Centred on the main window while it is shown, else on the screen.
void TFailureBox::Place()
{
    const int screenWidth = DisplayWidth(m_display, m_widgetSet.Screen());
    const int screenHeight = DisplayHeight(m_display, m_widgetSet.Screen());
    int centreX = screenWidth / 2, centreY = screenHeight / 2;
    TX11FormWindow* main = m_widgetSet.MainWindow();
    const auto place = main ? main->ClientPlace() : std::nullopt;
    if (place) {
        centreX = place->X + place->Width / 2;
        centreY = place->Y + place->Height / 2;
    }
    const int x = std::clamp(centreX - m_width / 2, 0, std::max(screenWidth - m_width, 0));
    const int y = std::clamp(centreY - m_height / 2, 0, std::max(screenHeight - m_height, 0));

    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask;
    attributes.colormap = m_widgetSet.XColormap();
    attributes.border_pixel = 0;
    m_window = XCreateWindow(m_display, m_widgetSet.Root(), x, y, static_cast<unsigned>(m_width),
                             static_cast<unsigned>(m_height), 0, m_widgetSet.XDepth(), InputOutput,
                             m_widgetSet.XVisual(),
                             CWBackPixmap | CWEventMask | CWColormap | CWBorderPixel, &attributes);
    m_widgetSet.AddTarget(m_window, *this);
    m_widgetSet.SetProgramProperties(m_window);

    const TX11Atoms& atoms = m_widgetSet.Atoms();
    const std::string title = ApplicationTitle();
    XStoreName(m_display, m_window, title.c_str());
    XChangeProperty(m_display, m_window, atoms.NetWmName, atoms.Utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    if (place)
        XSetTransientForHint(m_display, m_window, main->Handle());
    Atom protocols[] = {atoms.WmDeleteWindow};
    XSetWMProtocols(m_display, m_window, protocols, 1);
    XChangeProperty(m_display, m_window, atoms.NetWmWindowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&atoms.NetWmWindowTypeDialog), 1);
    XChangeProperty(m_display, m_window, atoms.NetWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&atoms.NetWmStateModal), 1);
    if (XSizeHints* hints = XAllocSizeHints()) {
        hints->flags = USPosition | PMinSize | PMaxSize | PWinGravity;
        hints->x = x;
        hints->y = y;
        hints->min_width = hints->max_width = m_width;
        hints->min_height = hints->max_height = m_height;
        hints->win_gravity = NorthWestGravity;
        XSetWMNormalHints(m_display, m_window, hints);
        XFree(hints);
    }

    m_buffer =
        XCreatePixmap(m_display, m_window, static_cast<unsigned>(m_width),
                      static_cast<unsigned>(m_height), static_cast<unsigned>(m_widgetSet.XDepth()));
    XGCValues values{};
    values.graphics_exposures = False;
    m_gc = XCreateGC(m_display, m_window, GCGraphicsExposures, &values);
    m_draw = XftDrawCreate(m_display, m_buffer, m_widgetSet.XVisual(), m_widgetSet.XColormap());
    XMapRaised(m_display, m_window);
}

void TFailureBox::DrawButton(const TButton& button, bool focused, bool pressed)
{
    TRect r = button.Bounds;
    auto frame = [&](TColor topLeft, TColor bottomRight) {
        m_surface.FillRect({r.Left, r.Top, r.Right - 1, r.Top + 1}, topLeft);
        m_surface.FillRect({r.Left, r.Top, r.Left + 1, r.Bottom - 1}, topLeft);
        m_surface.FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom}, bottomRight);
        m_surface.FillRect({r.Right - 1, r.Top, r.Right, r.Bottom}, bottomRight);
        r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
    };
    const TColor system = 0x80000000;
    if (focused)
        frame(system | BtnDkShadow, system | BtnDkShadow);
    if (pressed) {
        frame(system | BtnShadow, system | BtnShadow);
    } else {
        frame(system | BtnHighlight, system | BtnDkShadow);
        frame(system | BtnLight, system | BtnShadow);
    }
}

void TFailureBox::Paint()
{
    const TColor system = 0x80000000;
    m_surface.Begin(m_width, m_height, m_widgetSet.SystemColors());
    m_surface.FillRect({0, 0, m_width, m_height}, system | BtnFace);
    for (std::size_t i = 0; i < m_buttons.size(); ++i)
        DrawButton(m_buttons[i], i == m_focus, m_pressed == i && m_pointerOnPressed);
    m_surface.Put(m_buffer, m_gc, {{0, 0, m_width, m_height}});

    const TColor text = m_surface.Raster().Resolve(system | BtnText);
    XRenderColor render{static_cast<unsigned short>((text & 0xFF) * 0x101),
                        static_cast<unsigned short>((text >> 8 & 0xFF) * 0x101),
                        static_cast<unsigned short>((text >> 16 & 0xFF) * 0x101), 0xFFFF};
    XftColor colour{};
    if (XftColorAllocValue(m_display, m_widgetSet.XVisual(), m_widgetSet.XColormap(), &render,
                           &colour)) {
        int baseline = Margin + m_font->ascent;
        for (const std::string& line : m_lines) {
            XftDrawStringUtf8(m_draw, &colour, m_font, Margin, baseline,
                              reinterpret_cast<const FcChar8*>(line.data()),
                              static_cast<int>(line.size()));
            baseline += m_lineHeight;
        }
        for (std::size_t i = 0; i < m_buttons.size(); ++i) {
            const TButton& button = m_buttons[i];
            const std::string caption = button.Caption;
            const int shift = m_pressed == i && m_pointerOnPressed ? 1 : 0;
            const int x = (button.Bounds.Left + button.Bounds.Right - TextWidth(caption)) / 2;
            const int y =
                (button.Bounds.Top + button.Bounds.Bottom + m_font->ascent - m_font->descent) / 2;
            XftDrawStringUtf8(m_draw, &colour, m_font, x + shift, y + shift,
                              reinterpret_cast<const FcChar8*>(caption.data()),
                              static_cast<int>(caption.size()));
        }
        XftColorFree(m_display, m_widgetSet.XVisual(), m_widgetSet.XColormap(), &colour);
    }
    XCopyArea(m_display, m_buffer, m_window, m_gc, 0, 0, static_cast<unsigned>(m_width),
              static_cast<unsigned>(m_height), 0, 0);
}

std::optional<std::size_t> TFailureBox::ButtonAt(int x, int y) const
{
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        const TRect& r = m_buttons[i].Bounds;
        if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom)
            return i;
    }
    return std::nullopt;
}

void TFailureBox::Finish(bool result)
{
    m_result = result;
    m_done = true;
}

void TFailureBox::Key(const XKeyEvent& event)
{
    XKeyEvent copy = event;
    KeySym keysym = NoSymbol;
    XLookupString(&copy, nullptr, 0, &keysym, nullptr);
    if (event.type == KeyPress) {
        switch (keysym) {
        case XK_Return:
        case XK_KP_Enter:
            Finish(m_buttons[m_focus].Result);
            break;
        case XK_Escape:
            Finish(m_buttons.back().Result);
            break;
        case XK_Tab:
        case XK_ISO_Left_Tab:
        case XK_Left:
        case XK_Right: {
            const bool back = keysym == XK_Left || keysym == XK_ISO_Left_Tab ||
                              (keysym == XK_Tab && (event.state & ShiftMask));
            m_focus = (m_focus + (back ? m_buttons.size() - 1 : 1)) % m_buttons.size();
            Paint();
            break;
        }
        }
    } else if (keysym == XK_space) {
        Finish(m_buttons[m_focus].Result);
    }
}

void TFailureBox::HandleEvent(const XEvent& event)
{
    switch (event.type) {
    case Expose:
        if (event.xexpose.count == 0)
            Paint();
        break;
    case MapNotify:
        // Without a window manager no one else gives the box the keyboard.
        if (!m_mapped) {
            m_mapped = true;
            XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
        }
        break;
    case ButtonPress:
        if (event.xbutton.button == Button1) {
            m_pressed = ButtonAt(event.xbutton.x, event.xbutton.y);
            m_pointerOnPressed = m_pressed.has_value();
            if (m_pressed)
                m_focus = *m_pressed;
            Paint();
        }
        break;
    case MotionNotify:
        if (m_pressed) {
            const bool on = ButtonAt(event.xmotion.x, event.xmotion.y) == m_pressed;
            if (on != m_pointerOnPressed) {
                m_pointerOnPressed = on;
                Paint();
            }
        }
        break;
    case ButtonRelease:
        if (event.xbutton.button == Button1 && m_pressed) {
            const std::size_t pressed = *m_pressed;
            m_pressed.reset();
            if (ButtonAt(event.xbutton.x, event.xbutton.y) == pressed)
                Finish(m_buttons[pressed].Result);
            else
                Paint();
        }
        break;
    case KeyPress:
    case KeyRelease:
        Key(event.xkey);
        break;
    case ClientMessage:
        if (event.xclient.message_type == m_widgetSet.Atoms().WmProtocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == m_widgetSet.Atoms().WmDeleteWindow)
            Finish(m_buttons.back().Result);
        break;
    }
}

bool TFailureBox::Answer()
{
    m_widgetSet.RunModal(m_done);
    return m_result;
}

} // namespace

std::vector<std::string> WrapText(std::string_view text, int maxWidth,
                                  const std::function<int(const std::string&)>& width)
{
    std::vector<std::string> lines;
    for (;;) {
        const std::size_t feed = text.find('\n');
        std::string_view paragraph = text.substr(0, feed);
        if (!paragraph.empty() && paragraph.back() == '\r')
            paragraph.remove_suffix(1);
        const std::vector<std::string> characters = Characters(paragraph);
        if (characters.empty())
            lines.emplace_back();
        else
            WrapParagraph(characters, maxWidth, width, lines);
        if (feed == std::string_view::npos)
            break;
        text.remove_prefix(feed + 1);
    }
    return lines;
}

std::optional<bool> ShowFailureBox(TX11WidgetSet& widgetSet, std::string_view message,
                                   bool canContinue)
{
    Display* display = widgetSet.XDisplay();
    XftFont* font = XftFontOpenName(display, widgetSet.Screen(), FontName);
    if (!font)
        return std::nullopt;
    std::optional<bool> answer;
    {
        TFailureBox box(widgetSet, font, message, canContinue);
        answer = box.Answer();
    }
    XftFontClose(display, font);
    return answer;
}
