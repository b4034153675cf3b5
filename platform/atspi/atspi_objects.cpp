// The AT-SPI2 objects on the accessibility bus: the application root, a frame per window and a
// toggle button per drawn widget, with the Accessible, Application, Component and Action
// interfaces, and the cache object. sd-bus checks every call's signature and answers unknown
// paths and interfaces itself; what remains wrong (an index, a coordinate type) gets
// InvalidArgs.
#include "platform/atspi/atspi.h"

#include "platform/forms.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

#ifndef FORM1_VERSION
// Stands in when the build defines no version. GetVersion sends it with the type "s", so a
// definition given by the build has to be a string literal too, not a bare number.
#define FORM1_VERSION "0"
#endif

namespace {

using TKind = TAtspiNode::TKind;

// The AT-SPI2 numbers this bridge uses, as the protocol fixes them.
constexpr std::uint32_t RoleFrame = 23;
constexpr std::uint32_t RoleToggleButton = 62;
// A role added here also needs a case in RoleName, or clients are told "unknown", and a case in
// Role that picks it.
constexpr std::uint32_t RoleApplication = 75;
// The state numbers are bit positions, not masks: States turns 30 into 1 << 30. All six lie below
// 32, so they land in the first of the two words GetState sends.
constexpr int StateActive = 1;
constexpr int StateEnabled = 8;
constexpr int StatePressed = 20;
constexpr int StateSensitive = 24;
constexpr int StateShowing = 25;
constexpr int StateVisible = 30;
constexpr std::uint32_t CoordScreen = 0;
constexpr std::uint32_t CoordWindow = 1;
// ReadCoordType refuses anything above this one, so it has to stay the largest of the three
// coordinate types.
constexpr std::uint32_t CoordParent = 2;
constexpr std::uint32_t LayerWidget = 3;
constexpr std::uint32_t LayerWindow = 7;

// Each name is used twice, to register a vtable and in the list GetInterfaces answers with.
// Sharing the constant keeps the two from drifting apart.
constexpr const char* AccessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* ApplicationInterface = "org.a11y.atspi.Application";
constexpr const char* ComponentInterface = "org.a11y.atspi.Component";
constexpr const char* ActionInterface = "org.a11y.atspi.Action";

// Holds only for handlers reached through ObjectFinder, which puts the node into userdata. The
// cache object is registered with the bridge itself, so its handler must not come through here.
TAtspiNode& NodeOf(void* userdata)
{
    return *static_cast<TAtspiNode*>(userdata);
}

TAtspiBridge& BridgeOf(void* userdata)
{
    return *NodeOf(userdata).Bridge;
}

// Adds to a message still being built, as property getters and GetChildren need; ReplyReference
// below builds and sends a whole reply to a method call. sd-bus copies the strings into the
// message, so a temporary reference is enough.
int AppendReference(sd_bus_message* message, const TAtspiReference& reference)
{
    return sdbus::message_append(message, "(so)", reference.Name.c_str(), reference.Path.c_str());
}

int ReplyReference(sd_bus_message* call, const TAtspiReference& reference)
{
    return sdbus::reply_method_return(call, "(so)", reference.Name.c_str(), reference.Path.c_str());
}

// Setting the error also yields the matching negative errno, so a handler can return this result
// as it is and sd-bus sends the error as the reply.
int InvalidArgument(sd_bus_error* error, const char* what)
{
    return sdbus::error_set(error, SD_BUS_ERROR_INVALID_ARGS, what);
}

// Only for a node of kind Widget, whose Index is its place in the window's form. The widget is
// asked again at every call, so the name, bounds and pressed state are those of the moment.
TAccessibleDescription Describe(const TAtspiNode& widget)
{
    return widget.Window->Form().Widget(widget.Index)->Describe();
}

std::string Name(const TAtspiNode& node)
{
    switch (node.Kind) {
    case TKind::Root:
        return node.Bridge->ApplicationName();
    case TKind::Frame:
        return node.Window->Title();
    case TKind::Widget:
        return std::string(Describe(node).Name);
    }
    // Reached only by a kind without a case above; the three handled kinds all return inside the
    // switch.
    return "";
}

std::uint32_t Role(const TAtspiNode& node)
{
    switch (node.Kind) {
    case TKind::Root:
        return RoleApplication;
    case TKind::Frame:
        return RoleFrame;
    case TKind::Widget:
        switch (Describe(node).Role) {
        case TAccessibleRole::ToggleButton:
            return RoleToggleButton;
        }
    }
    // A widget role without a case in the inner switch drops out to here as well, and 0 is
    // AT-SPI2's invalid role.
    return 0;
}

const char* RoleName(std::uint32_t role)
{
    switch (role) {
    case RoleApplication:
        return "application";
    case RoleFrame:
        return "frame";
    case RoleToggleButton:
        return "toggle button";
    }
    return "unknown";
}

// Builds the whole set afresh from the window and the widget. For example, a pressed button in an
// enabled window on the screen has bits 30, 8, 24, 25 and 20, which is 0x43100100.
std::uint64_t States(const TAtspiNode& node)
{
    // The 1 is widened before the shift because the set has 64 bits; shifting a plain int would go
    // wrong for a state number of 31 or more.
    const auto bit = [](int state) { return std::uint64_t{1} << state; };
    // The root stands for the program and not for one window, so it leaves before node.Window is
    // used below.
    if (node.Kind == TKind::Root)
        return 0;
    // Visible is given to every frame and widget, even while the window is hidden; whether it can
    // be seen now is told by Showing alone.
    std::uint64_t states = bit(StateVisible);
    // While a modal box is up the window takes no input, and a press does nothing.
    if (node.Window->Enabled())
        states |= bit(StateEnabled) | bit(StateSensitive);
    if (node.Window->Visible())
        states |= bit(StateShowing);
    if (node.Kind == TKind::Frame && node.Window->Active())
        states |= bit(StateActive);
    if (node.Kind == TKind::Widget && Describe(node).Pressed)
        states |= bit(StatePressed);
    return states;
}

// The one source of child order: the count, the child at an index, the full list and IndexInParent
// all read it, so the numbers a client gets from one agree with the others as long as the tree
// stays the same.
std::vector<const TAtspiNode*> Children(const TAtspiNode& node)
{
    switch (node.Kind) {
    case TKind::Root:
        return node.Bridge->Frames();
    case TKind::Frame:
        return node.Bridge->Widgets(node);
    case TKind::Widget:
        break;
    }
    return {};
}

int IndexInParent(const TAtspiNode& node)
{
    if (node.Kind == TKind::Root)
        return -1; // the registry's desktop knows its place
    const TAtspiNode* parent =
        node.Kind == TKind::Frame ? &node.Bridge->Root() : node.Bridge->FrameOf(node);
    // A widget whose frame is not found has no siblings to be counted among, and gets the same -1
    // as a node its parent does not list.
    if (!parent)
        return -1;
    const std::vector<const TAtspiNode*> siblings = Children(*parent);
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i] == &node)
            return static_cast<int>(i);
    return -1;
}

// Accessible

int GetName(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
            sd_bus_error*)
{
    // The temporary string lives until the end of the full expression, and by then sd-bus has
    // copied the text into the reply.
    return sdbus::message_append(reply, "s", Name(NodeOf(userdata)).c_str());
}

int GetEmpty(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*)
{
    return sdbus::message_append(reply, "s", "");
}

int GetParent(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
              sd_bus_error*)
{
    const TAtspiNode& node = NodeOf(userdata);
    TAtspiBridge& bridge = *node.Bridge;
    switch (node.Kind) {
    case TKind::Root:
        return AppendReference(reply, bridge.Desktop());
    case TKind::Frame:
        return AppendReference(reply, bridge.Reference(bridge.Root()));
    case TKind::Widget:
        break;
    }
    // Parent has to answer with some reference even when the widget's frame is not found, so the
    // null reference takes its place and the property read does not fail.
    const TAtspiNode* frame = bridge.FrameOf(node);
    return AppendReference(reply, frame ? bridge.Reference(*frame) : bridge.NullReference());
}

int GetChildCount(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                  void* userdata, sd_bus_error*)
{
    return sdbus::message_append(reply, "i",
                                 static_cast<std::int32_t>(Children(NodeOf(userdata)).size()));
}

// The locale the program's messages would be in, as POSIX chooses it from the environment: the
// program never calls setlocale, so the C library's own answer would always be "C".
std::string MessageLocale()
{
    // The first variable that is set and not empty wins. With LC_ALL set to "", LC_MESSAGES unset
    // and LANG "de_DE.UTF-8", the first two are passed over and the answer is "de_DE.UTF-8",
    // encoding suffix included.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(variable); value && *value)
            return value;
    return "C";
}

int GetLocale(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
              sd_bus_error*)
{
    return sdbus::message_append(reply, "s", MessageLocale().c_str());
}

int GetChildAtIndex(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    std::int32_t index = 0;
    const int r = sdbus::message_read(call, "i", &index);
    if (r < 0)
        return r;
    const TAtspiNode& node = NodeOf(userdata);
    const std::vector<const TAtspiNode*> children = Children(node);
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one. A widget has no children, so every index on it is refused here.
    if (index < 0 || static_cast<std::size_t>(index) >= children.size())
        return InvalidArgument(error, "No child at that index");
    return ReplyReference(call, node.Bridge->Reference(*children[static_cast<std::size_t>(index)]));
}

int GetChildren(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    const TAtspiNode& node = NodeOf(userdata);
    // Stays null if the reply cannot be created. All later steps look at r first, so nothing is
    // appended to a null message, and the unref at the end accepts null.
    sd_bus_message* reply = nullptr;
    int r = sdbus::message_new_method_return(call, &reply);
    if (r >= 0)
        r = sdbus::message_open_container(reply, 'a', "(so)");
    // The loop runs on after a failure but appends nothing more, which keeps the first error in r.
    // With no children the array is opened and closed empty, and that is a valid reply.
    for (const TAtspiNode* child : Children(node))
        if (r >= 0)
            r = AppendReference(reply, node.Bridge->Reference(*child));
    if (r >= 0)
        r = sdbus::message_close_container(reply);
    // With no bus given, sd-bus sends on the one the message belongs to. Sending takes its own
    // reference, so ours is dropped below whether or not the send worked.
    if (r >= 0)
        r = sdbus::send(nullptr, reply, nullptr);
    sdbus::message_unref(reply);
    return r;
}

int GetIndexInParent(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    return sdbus::reply_method_return(call, "i", IndexInParent(NodeOf(userdata)));
}

int GetRelationSet(sd_bus_message* call, void*, sd_bus_error*)
{
    // For an array the first value after the signature is the element count: 0 makes it empty, and
    // no further arguments are read. GetAttributes and GetItems do the same.
    return sdbus::reply_method_return(call, "a(ua(so))", 0);
}

int GetRole(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    return sdbus::reply_method_return(call, "u", Role(NodeOf(userdata)));
}

int GetRoleName(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    return sdbus::reply_method_return(call, "s", RoleName(Role(NodeOf(userdata))));
}

int GetState(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    // Taken once, so both halves come from the same moment. The low word goes first: state n is
    // bit n % 32 of word n / 32, which puts state 30 into the first word and would put state 33
    // into the second.
    const std::uint64_t states = States(NodeOf(userdata));
    return sdbus::reply_method_return(call, "au", 2, static_cast<std::uint32_t>(states),
                                      static_cast<std::uint32_t>(states >> 32));
}

int GetAttributes(sd_bus_message* call, void*, sd_bus_error*)
{
    return sdbus::reply_method_return(call, "a{ss}", 0);
}

int GetApplication(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    TAtspiBridge& bridge = BridgeOf(userdata);
    return ReplyReference(call, bridge.Reference(bridge.Root()));
}

// Must say the same as the predicates given to ObjectFinder in ExportAtspiObjects: an interface
// listed here but not found there would fail when a client calls it. The count before the names
// has to match them too, because variadic arguments are not checked.
int GetInterfaces(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    switch (NodeOf(userdata).Kind) {
    case TKind::Root:
        return sdbus::reply_method_return(call, "as", 2, AccessibleInterface, ApplicationInterface);
    case TKind::Frame:
        return sdbus::reply_method_return(call, "as", 2, AccessibleInterface, ComponentInterface);
    case TKind::Widget:
        break;
    }
    return sdbus::reply_method_return(call, "as", 3, AccessibleInterface, ComponentInterface,
                                      ActionInterface);
}

// Every method and writable property is marked callable by anyone (read-only properties are
// never checked, and sd-bus refuses the mark on them).
const sd_bus_vtable AccessibleVtable[] = {
    FORM1_VTABLE_START,
    SD_BUS_PROPERTY("Name", "s", GetName, 0, 0),
    SD_BUS_PROPERTY("Description", "s", GetEmpty, 0, 0),
    SD_BUS_PROPERTY("Parent", "(so)", GetParent, 0, 0),
    SD_BUS_PROPERTY("ChildCount", "i", GetChildCount, 0, 0),
    SD_BUS_PROPERTY("Locale", "s", GetLocale, 0, 0),
    SD_BUS_PROPERTY("AccessibleId", "s", GetEmpty, 0, 0),
    SD_BUS_METHOD("GetChildAtIndex", "i", "(so)", GetChildAtIndex, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetChildren", "", "a(so)", GetChildren, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetIndexInParent", "", "i", GetIndexInParent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetRelationSet", "", "a(ua(so))", GetRelationSet, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetRole", "", "u", GetRole, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetRoleName", "", "s", GetRoleName, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetLocalizedRoleName", "", "s", GetRoleName, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetState", "", "au", GetState, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetAttributes", "", "a{ss}", GetAttributes, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetApplication", "", "(so)", GetApplication, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetInterfaces", "", "as", GetInterfaces, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Application

int GetToolkitName(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*)
{
    return sdbus::message_append(reply, "s", "Form1");
}

int GetVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
               sd_bus_error*)
{
    return sdbus::message_append(reply, "s", FORM1_VERSION);
}

int GetAtspiVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*)
{
    return sdbus::message_append(reply, "s", "2.1");
}

int GetId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
          sd_bus_error*)
{
    return sdbus::message_append(reply, "i", BridgeOf(userdata).ApplicationId);
}

int SetId(sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
          sd_bus_error*)
{
    // Reads straight into the bridge's field, where GetId finds it again, so the field has to be a
    // 32-bit integer to fit the type "i". A failed read comes back negative and sd-bus reports it
    // to the writer.
    return sdbus::message_read(value, "i", &BridgeOf(userdata).ApplicationId);
}

int GetApplicationLocale(sd_bus_message* call, void*, sd_bus_error*)
{
    // The category is read from the call but does not alter the answer: whichever one the client
    // names, it gets the locale of the messages.
    std::uint32_t category = 0;
    const int r = sdbus::message_read(call, "u", &category);
    if (r < 0)
        return r;
    return sdbus::reply_method_return(call, "s", MessageLocale().c_str());
}

// The offset 0 in each property passes the found node itself to the getter. Id lacks the constant
// mark because it can be written; the other three keep one value for the life of the program.
const sd_bus_vtable ApplicationVtable[] = {
    FORM1_VTABLE_START,
    SD_BUS_PROPERTY("ToolkitName", "s", GetToolkitName, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Version", "s", GetVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AtspiVersion", "s", GetAtspiVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_WRITABLE_PROPERTY("Id", "i", GetId, SetId, 0, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetLocale", "u", "s", GetApplicationLocale, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Component

struct TExtents {
    // X and Y start out in client coordinates, and ReadExtents moves them to the origin the caller
    // asked for. Width and Height are the same under every coordinate type.
    int X, Y, Width, Height;
};

// Where a coordinate type's origin lies, in client coordinates of the node's window turned
// around: the client point (0, 0) is at the returned point. Nullopt for screen coordinates while
// the window is not on the screen.
std::optional<std::pair<int, int>> Origin(const TAtspiNode& node, std::uint32_t coordType)
{
    // A frame's parent is the application, which has no place of its own: its coordinates are
    // the screen's, as a top-level window's are.
    const bool screen =
        coordType == CoordScreen || (coordType == CoordParent && node.Kind == TKind::Frame);
    // Window coordinates, and a widget's parent coordinates, are client coordinates already, so
    // nothing is shifted. This is also why they work while the window is off the screen.
    if (!screen)
        return std::pair{0, 0};
    const auto place = node.Window->ClientPlace();
    if (!place)
        return std::nullopt;
    // ReadExtents adds this and ClientPoint subtracts it. With the client area at (100, 50) on the
    // screen, a widget at client (10, 20) is reported at (110, 70).
    return std::pair{place->X, place->Y};
}

// In client coordinates, in the window's units (TAccessibleWindow::Scale).
TExtents ClientExtents(const TAtspiNode& node)
{
    const TScale scale = node.Window->Scale();
    if (node.Kind == TKind::Widget) {
        // The four edges are scaled and the size is their difference. Scaling the width by itself
        // could round differently and leave the right edge off the place the scaled bounds give
        // it.
        const TRect bounds = scale.ToDevice(Describe(node).Bounds);
        return {bounds.Left, bounds.Top, bounds.Right - bounds.Left, bounds.Bottom - bounds.Top};
    }
    // A window that is not on the screen has no measured client area, so the size falls back to
    // the form's own, scaled. GetSize therefore has an answer even then.
    const auto place = node.Window->ClientPlace();
    const TForm& form = node.Window->Form();
    return {0, 0, place ? place->Width : scale.ToDevice(form.Width),
            place ? place->Height : scale.ToDevice(form.Height)};
}

int ReadCoordType(sd_bus_message* call, std::uint32_t& coordType, sd_bus_error* error)
{
    const int r = sdbus::message_read(call, "u", &coordType);
    if (r < 0)
        return r;
    // The type is unsigned, so the upper bound is the only one to test: 0, 1 and 2 pass, and 3 is
    // refused.
    if (coordType > CoordParent)
        return InvalidArgument(error, "Unknown coordinate type");
    return 0;
}

// The point in client coordinates (the window's units), or nullopt when it cannot be placed.
std::optional<std::pair<int, int>> ClientPoint(sd_bus_message* call, const TAtspiNode& node, int& r,
                                               sd_bus_error* error)
{
    // Nullopt has two meanings, and r tells them apart: negative is an error to return at once,
    // otherwise the arguments were good but the window has no place on the screen. Callers must
    // look at r before the point.
    std::int32_t x = 0, y = 0;
    std::uint32_t coordType = 0;
    // Arguments come out of the message in the order of the signature "iiu", so the point has to
    // be read before the coordinate type.
    r = sdbus::message_read(call, "ii", &x, &y);
    if (r >= 0)
        r = ReadCoordType(call, coordType, error);
    if (r < 0)
        return std::nullopt;
    const auto origin = Origin(node, coordType);
    if (!origin)
        return std::nullopt;
    // With the client area at (100, 50), the screen point (130, 70) becomes client (30, 20).
    return std::pair{x - origin->first, y - origin->second};
}

int Contains(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    const TAtspiNode& node = NodeOf(userdata);
    int r = 0;
    const auto point = ClientPoint(call, node, r, error);
    if (r < 0)
        return r;
    bool inside = false;
    if (point) {
        const TExtents e = ClientExtents(node);
        // The left and top edges count as inside, the right and bottom ones do not. A widget with
        // X 10 and Width 20 contains 10 to 29 but not 30, so of two widgets that touch only one
        // claims the shared edge.
        inside = e.X <= point->first && point->first < e.X + e.Width && e.Y <= point->second &&
                 point->second < e.Y + e.Height;
    }
    return sdbus::reply_method_return(call, "b", inside ? 1 : 0);
}

// Through the form's own hit test, the one a mouse release there goes through: strictly inside,
// topmost first.
int GetAccessibleAtPoint(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    const TAtspiNode& node = NodeOf(userdata);
    int r = 0;
    const auto point = ClientPoint(call, node, r, error);
    if (r < 0)
        return r;
    TAtspiBridge& bridge = *node.Bridge;
    // The form's logical pixel that shows the point, as for a mouse release there.
    const TScale scale = node.Window->Scale();
    // Only a frame looks for a widget under the point. Asked on a widget, with a point that cannot
    // be placed or with nothing hit, the call still succeeds and answers with the null reference.
    if (point && node.Kind == TKind::Frame)
        if (const auto index = node.Window->Form().WidgetAt(scale.ToLogical(point->first),
                                                            scale.ToLogical(point->second)))
            if (const TAtspiNode* widget = bridge.WidgetNode(node, *index))
                return ReplyReference(call, bridge.Reference(*widget));
    return ReplyReference(call, bridge.NullReference());
}

// The node's extents in the coordinate type the call names; a negative result is the error
// already set for the reply.
int ReadExtents(sd_bus_message* call, void* userdata, sd_bus_error* error, TExtents& extents)
{
    const TAtspiNode& node = NodeOf(userdata);
    std::uint32_t coordType = 0;
    const int r = ReadCoordType(call, coordType, error);
    if (r < 0)
        return r;
    const auto origin = Origin(node, coordType);
    // Contains can answer false for a window off the screen, but a position has no such neutral
    // value: made-up numbers would pass for real ones, so the call fails.
    if (!origin)
        return sdbus::error_set(error, SD_BUS_ERROR_FAILED, "The window is not on the screen");
    extents = ClientExtents(node);
    extents.X += origin->first;
    extents.Y += origin->second;
    return 0;
}

int GetExtents(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    TExtents e{};
    if (const int r = ReadExtents(call, userdata, error, e); r < 0)
        return r;
    return sdbus::reply_method_return(call, "(iiii)", e.X, e.Y, e.Width, e.Height);
}

int GetPosition(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    TExtents e{};
    if (const int r = ReadExtents(call, userdata, error, e); r < 0)
        return r;
    return sdbus::reply_method_return(call, "ii", e.X, e.Y);
}

int GetSize(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    // Takes no coordinate type and skips ReadExtents, so it does not fail for a window off the
    // screen as GetExtents and GetPosition can with screen coordinates.
    const TExtents e = ClientExtents(NodeOf(userdata));
    return sdbus::reply_method_return(call, "ii", e.Width, e.Height);
}

int GetLayer(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    // Component is exported for frames and widgets only, so whatever is not a frame here is a
    // widget.
    return sdbus::reply_method_return(
        call, "u", NodeOf(userdata).Kind == TKind::Frame ? LayerWindow : LayerWidget);
}

int GetMDIZOrder(sd_bus_message* call, void*, sd_bus_error*)
{
    return sdbus::reply_method_return(call, "n", static_cast<std::int16_t>(-1));
}

int GetAlpha(sd_bus_message* call, void*, sd_bus_error*)
{
    return sdbus::reply_method_return(call, "d", 1.0);
}

// The program decides its windows' places and what has the focus: requests to change them are
// answered with false.
int ReplyFalse(sd_bus_message* call, void*, sd_bus_error*)
{
    // Reads none of the arguments, which lets one handler serve methods with different signatures.
    return sdbus::reply_method_return(call, "b", 0);
}

const sd_bus_vtable ComponentVtable[] = {
    FORM1_VTABLE_START,
    SD_BUS_METHOD("Contains", "iiu", "b", Contains, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetAccessibleAtPoint", "iiu", "(so)", GetAccessibleAtPoint,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetExtents", "u", "(iiii)", GetExtents, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetPosition", "u", "ii", GetPosition, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSize", "", "ii", GetSize, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetLayer", "", "u", GetLayer, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetMDIZOrder", "", "n", GetMDIZOrder, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GrabFocus", "", "b", ReplyFalse, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetAlpha", "", "d", GetAlpha, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetExtents", "iiiiu", "b", ReplyFalse, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPosition", "iiu", "b", ReplyFalse, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetSize", "ii", "b", ReplyFalse, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ScrollTo", "u", "b", ReplyFalse, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ScrollToPoint", "uii", "b", ReplyFalse, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Action: one action, the widget's default one. Its name is the lower-case form of the name the
// widget gives (AT-SPI2 names actions in lower case, "click", "press"); the localized name is
// the widget's own.

std::string ActionName(const TAtspiNode& widget)
{
    std::string name(Describe(widget).DefaultAction);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

int GetNActions(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*)
{
    // Goes with ReadActionIndex, which accepts index 0 alone; a second action would need both
    // changed.
    return sdbus::message_append(reply, "i", 1);
}

int ReadActionIndex(sd_bus_message* call, sd_bus_error* error)
{
    std::int32_t index = 0;
    const int r = sdbus::message_read(call, "i", &index);
    if (r < 0)
        return r;
    return index == 0 ? 0 : InvalidArgument(error, "No action at that index");
}

// Makes one handler out of each function that gives a text for a widget, so the index check is
// written once. The index is checked before the text is asked for, and a bad one gets the error
// reply.
template <std::string (*Text)(const TAtspiNode&)>
int ActionText(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    const int r = ReadActionIndex(call, error);
    if (r < 0)
        return r;
    return sdbus::reply_method_return(call, "s", Text(NodeOf(userdata)).c_str());
}

std::string LocalizedActionName(const TAtspiNode& widget)
{
    return std::string(Describe(widget).DefaultAction);
}

std::string NoText(const TAtspiNode&)
{
    return "";
}

int GetActions(sd_bus_message* call, void* userdata, sd_bus_error*)
{
    const TAtspiNode& node = NodeOf(userdata);
    // One entry with the same three texts that GetName, GetDescription and GetKeyBinding give for
    // index 0. The 1 is the number of structs, not of strings.
    return sdbus::reply_method_return(call, "a(sss)", 1, ActionName(node).c_str(), "", "");
}

// Answered at once; the action itself runs from the event loop once this call has returned, as
// a click would, so that whatever the click's handlers do never runs inside a bus call. Refused
// (false) while a modal box is up, as a click on the window is.
int DoAction(sd_bus_message* call, void* userdata, sd_bus_error* error)
{
    const int r = ReadActionIndex(call, error);
    if (r < 0)
        return r;
    const TAtspiNode& node = NodeOf(userdata);
    // QueueAction runs before the reply is built, as its result is what the reply says. An
    // accepted action therefore stays queued even if sending the reply fails.
    return sdbus::reply_method_return(call, "b", node.Bridge->QueueAction(node) ? 1 : 0);
}

// These handlers describe the node as a widget without looking at its kind. They can, because the
// vtable is registered with the IsWidget finder.
const sd_bus_vtable ActionVtable[] = {
    FORM1_VTABLE_START,
    SD_BUS_PROPERTY("NActions", "i", GetNActions, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetDescription", "i", "s", ActionText<NoText>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetName", "i", "s", ActionText<ActionName>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetLocalizedName", "i", "s", ActionText<LocalizedActionName>,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetKeyBinding", "i", "s", ActionText<NoText>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetActions", "", "a(sss)", GetActions, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("DoAction", "i", "b", DoAction, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Cache: clients ask it for every object at once. It holds none, so they ask the objects.

int GetItems(sd_bus_message* call, void*, sd_bus_error*)
{
    return sdbus::reply_method_return(call, "a((so)(so)(so)iiassusau)", 0);
}

// The signature of GetItems is written here and again in its handler, and the two have to stay
// equal. The signals are declared so that introspection lists them.
const sd_bus_vtable CacheVtable[] = {
    FORM1_VTABLE_START,
    SD_BUS_METHOD("GetItems", "", "a((so)(so)(so)iiassusau)", GetItems, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("AddAccessible", "((so)(so)(so)iiassusau)", 0),
    SD_BUS_SIGNAL("RemoveAccessible", "(so)", 0),
    SD_BUS_VTABLE_END,
};

// Which objects have which interface.
template <bool (*Has)(TKind)>
int ObjectFinder(sd_bus*, const char* path, const char*, void* userdata, void** found,
                 sd_bus_error*)
{
    // sd-bus asks this before it calls a handler, with the bridge as userdata. 0 means that the
    // path has no such interface, and sd-bus answers the client itself; 1 hands the node in found
    // to the handler as its userdata.
    TAtspiNode* node = static_cast<TAtspiBridge*>(userdata)->Node(path);
    if (!node || !Has(node->Kind))
        return 0;
    *found = node;
    return 1;
}

bool Any(TKind)
{
    return true;
}

bool IsRoot(TKind kind)
{
    return kind == TKind::Root;
}

bool OnScreen(TKind kind)
{
    return kind != TKind::Root;
}

bool IsWidget(TKind kind)
{
    return kind == TKind::Widget;
}

} // namespace

// Stops at the first failure and returns its negative errno; what was registered before it stays
// on the bus. No slots are kept, so the registrations last as long as the bus object, and the
// bridge they point to has to stay alive for as long as calls are processed.
int ExportAtspiObjects(sd_bus* bus, TAtspiBridge& bridge)
{
    constexpr const char* Objects = "/org/a11y/atspi/accessible";
    // A fallback vtable covers the prefix and every path below it, so objects come and go with
    // what the bridge's Node finds, and a new window or widget needs no registration.
    int r = sdbus::add_fallback_vtable(bus, nullptr, Objects, AccessibleInterface, AccessibleVtable,
                                       ObjectFinder<Any>, &bridge);
    if (r >= 0)
        r = sdbus::add_fallback_vtable(bus, nullptr, Objects, ApplicationInterface,
                                       ApplicationVtable, ObjectFinder<IsRoot>, &bridge);
    if (r >= 0)
        r = sdbus::add_fallback_vtable(bus, nullptr, Objects, ComponentInterface, ComponentVtable,
                                       ObjectFinder<OnScreen>, &bridge);
    if (r >= 0)
        r = sdbus::add_fallback_vtable(bus, nullptr, Objects, ActionInterface, ActionVtable,
                                       ObjectFinder<IsWidget>, &bridge);
    // The cache is one object at a fixed path, so no finder is needed, and its handler gets the
    // bridge as userdata instead of a node.
    if (r >= 0)
        r = sdbus::add_object_vtable(bus, nullptr, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache",
                                     CacheVtable, &bridge);
    return r;
}
