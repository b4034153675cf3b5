// The system colours' resource names and their lookup.
#include "platform/x11/colors.h"
#include "platform/x11/xlib.h"

#include <cstring>

// Turns the user's X resources into the system colour table. ReadSystemColors starts from the
// defaults, walks this name table and asks the resource database for each entry, then hands the
// text it finds to the caller's parser, for which ParseDisplayColor does the work on a real
// display. The two tables share their index, so the order of the rows here decides which colour a
// resource sets.
const std::array<TSystemColorResource, std::tuple_size_v<TSystemColors>>& SystemColorResources()
{
    static const std::array<TSystemColorResource, std::tuple_size_v<TSystemColors>> resources{{
        {"scrollBar", "ScrollBar"},
        {"desktop", "Desktop"},
        {"activeCaption", "ActiveCaption"},
        {"inactiveCaption", "InactiveCaption"},
        {"menu", "Menu"},
        {"window", "Window"},
        {"windowFrame", "WindowFrame"},
        {"menuText", "MenuText"},
        {"windowText", "WindowText"},
        {"captionText", "CaptionText"},
        {"activeBorder", "ActiveBorder"},
        {"inactiveBorder", "InactiveBorder"},
        {"appWorkspace", "AppWorkspace"},
        {"highlight", "Highlight"},
        {"highlightText", "HighlightText"},
        {"btnFace", "BtnFace"},
        {"btnShadow", "BtnShadow"},
        {"grayText", "GrayText"},
        {"btnText", "BtnText"},
        {"inactiveCaptionText", "InactiveCaptionText"},
        {"btnHighlight", "BtnHighlight"},
        {"btnDkShadow", "BtnDkShadow"},
        {"btnLight", "BtnLight"},
        {"infoText", "InfoText"},
        {"infoBk", "InfoBk"},
        {nullptr, nullptr},
        {"hotLight", "HotLight"},
        {"gradientActiveCaption", "GradientActiveCaption"},
        {"gradientInactiveCaption", "GradientInactiveCaption"},
        {"menuHighlight", "MenuHighlight"},
        {"menuBar", "MenuBar"},
    }};
    return resources;
}

std::optional<TColor> ParseDisplayColor(Display* display, Colormap colormap,
                                        const std::string& text)
{
    XColor color{};
    if (!display || !Xlib().ParseColor(display, colormap, text.c_str(), &color))
        return std::nullopt;
    // XColor channels have 16 bits and TColor keeps the high byte of each, red lowest: #ff8000
    // gives red 0xff00, green 0x8000, blue 0 and so 0x0080ff.
    return static_cast<TColor>(color.blue >> 8) << 16 | static_cast<TColor>(color.green >> 8) << 8 |
           static_cast<TColor>(color.red >> 8);
}

TSystemColors ReadSystemColors(XrmDatabase database, const std::string& instance,
                               const TColorParser& parse,
                               const std::function<void(const std::string&)>& diagnostic)
{
    TSystemColors colors = DefaultSystemColors();
    if (!database)
        return colors;
    const auto& resources = SystemColorResources();
    for (std::size_t index = 0; index < resources.size(); ++index) {
        const TSystemColorResource& resource = resources[index];
        // Index 25 has no resource; building a string from its null name would be undefined.
        if (!resource.Name)
            continue;
        // The instance must hold no dot, which would add a level to the name and stop it matching
        // the two-part class.
        const std::string name = instance + "." + resource.Name;
        const std::string className = std::string("Form1.") + resource.Class;
        char* type = nullptr;
        XrmValue value{};
        if (!Xlib().rmGetResource(database, name.c_str(), className.c_str(), &type, &value) ||
            !value.addr)
            continue;
        // The value belongs to the database, so it is copied, up to its terminator or its size,
        // whichever comes first.
        std::string text(value.addr, strnlen(value.addr, value.size));
        // For blank text the search gives npos, and npos + 1 wraps to 0, erasing everything.
        text.erase(text.find_last_not_of(" \t") + 1);
        if (const std::optional<TColor> color = parse(text))
            colors[index] = *color;
        else
            diagnostic("The X resource " + name + " is \"" + text +
                       "\", which is no colour; the default stays");
    }
    return colors;
}
