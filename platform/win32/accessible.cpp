// A form window's client area and drawn widgets as an IAccessible.
#include "accessible.h"

#include "platform/forms.h"
#include "platform/scale.h"
#include "text.h"

#include <algorithm>
#include <climits>
#include <new>
#include <type_traits>

namespace {

LONG SystemRole(TAccessibleRole role)
{
    switch (role) {
    case TAccessibleRole::ToggleButton:
        return ROLE_SYSTEM_PUSHBUTTON; // pressed or not through its state, as toggle buttons are
    }
    return ROLE_SYSTEM_CLIENT;
}

HRESULT Text(std::string_view text, BSTR* result)
{
    if (text.empty())
        return S_FALSE;
    const std::wstring wide = Utf8ToWide(text);
    *result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *result ? S_OK : E_OUTOFMEMORY;
}

HRESULT Integer(LONG value, VARIANT* result)
{
    result->vt = VT_I4;
    result->lVal = value;
    return S_OK;
}

HRESULT Nothing(VARIANT* result)
{
    result->vt = VT_EMPTY;
    return S_FALSE;
}

// No C++ exception may unwind into the system's code that called an entry point (on i686 that
// would end the program): a failure of the form's code, or of an allocation, becomes the answer.
template <class Body> HRESULT Guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// Child ids are list places counted from 1; CHILDID_SELF, 0, is the client area itself.
LONG ChildId(std::size_t index)
{
    return static_cast<LONG>(index + 1);
}

class TFormAccessible final : public IAccessible {
public:
    TFormAccessible(HWND window, TForm& form, const TScale& scale, IAccessible* standard)
        : m_window(window), m_form(&form), m_scale(&scale), m_standard(standard)
    {
    }
    TFormAccessible(const TFormAccessible&) = delete;
    TFormAccessible& operator=(const TFormAccessible&) = delete;

    void Disconnect()
    {
        if (!m_form)
            return;
        m_form = nullptr;
        m_scale = nullptr;
        m_standard->Release();
        m_standard = nullptr;
        CoDisconnectObject(this, 0);
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IAccessible) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&m_references); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG references = InterlockedDecrement(&m_references);
        if (references == 0)
            delete this;
        return references;
    }

    // IDispatch: clients of this object call it through its own interface.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        return E_NOTIMPL;
    }

    // IAccessible
    // Every entry point that runs the form's code or allocates goes through Guarded, most of
    // them by way of For. The system's object for the client area throws no C++ exception.
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override
    {
        if (!parent)
            return E_POINTER;
        *parent = nullptr;
        return m_form ? m_standard->get_accParent(parent) : RPC_E_DISCONNECTED;
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return Guarded([&] {
            if (!m_form)
                return RPC_E_DISCONNECTED;
            *count = static_cast<LONG>(std::min<std::size_t>(m_form->WidgetCount(), LONG_MAX));
            return S_OK;
        });
    }
    // The widgets are simple elements, with no object of their own; the object is not a child of
    // itself.
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT id, IDispatch** child) override
    {
        if (!child)
            return E_POINTER;
        *child = nullptr;
        return For(
            id, [] { return E_INVALIDARG; },
            [&](std::size_t, const TAccessibleDescription&) { return S_FALSE; });
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT id, BSTR* name) override
    {
        return TextOf(id, name, &IAccessible::get_accName,
                      [](const TAccessibleDescription& d) { return d.Name; });
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT id, BSTR* value) override
    {
        return TextOf(id, value, &IAccessible::get_accValue, nullptr);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT id, BSTR* description) override
    {
        return TextOf(id, description, &IAccessible::get_accDescription, nullptr);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT id, VARIANT* role) override
    {
        if (!role)
            return E_POINTER;
        VariantInit(role);
        return For(
            id, [&] { return m_standard->get_accRole(id, role); },
            [&](std::size_t, const TAccessibleDescription& d) {
                return Integer(SystemRole(d.Role), role);
            });
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT id, VARIANT* state) override
    {
        if (!state)
            return E_POINTER;
        VariantInit(state);
        return For(
            id, [&] { return m_standard->get_accState(id, state); },
            [&](std::size_t, const TAccessibleDescription& d) {
                return Integer(WidgetState(d), state);
            });
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT id, BSTR* help) override
    {
        return TextOf(id, help, &IAccessible::get_accHelp, nullptr);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT id, LONG* topic) override
    {
        if (!file || !topic)
            return E_POINTER;
        *file = nullptr;
        *topic = 0;
        return For(
            id, [&] { return m_standard->get_accHelpTopic(file, id, topic); },
            [](std::size_t, const TAccessibleDescription&) { return DISP_E_MEMBERNOTFOUND; });
    }
    // The program takes no keyboard input.
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT id, BSTR* shortcut) override
    {
        return TextOf(id, shortcut, &IAccessible::get_accKeyboardShortcut, nullptr);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override
    {
        if (!focus)
            return E_POINTER;
        VariantInit(focus);
        return m_form ? m_standard->get_accFocus(focus) : RPC_E_DISCONNECTED;
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override
    {
        if (!selection)
            return E_POINTER;
        VariantInit(selection);
        return m_form ? m_standard->get_accSelection(selection) : RPC_E_DISCONNECTED;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT id, BSTR* action) override
    {
        return TextOf(id, action, &IAccessible::get_accDefaultAction,
                      [](const TAccessibleDescription& d) { return d.DefaultAction; });
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT id) override
    {
        return For(
            id, [&] { return m_standard->accSelect(flags, id); },
            [](std::size_t, const TAccessibleDescription&) { return DISP_E_MEMBERNOTFOUND; });
    }
    HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                          VARIANT id) override
    {
        if (!left || !top || !width || !height)
            return E_POINTER;
        *left = *top = *width = *height = 0;
        return For(
            id, [&] { return m_standard->accLocation(left, top, width, height, id); },
            [&](std::size_t, const TAccessibleDescription& d) {
                const TRect device = m_scale->ToDevice(d.Bounds);
                POINT corner{device.Left, device.Top};
                ClientToScreen(m_window, &corner);
                *left = corner.x;
                *top = corner.y;
                *width = device.Right - device.Left;
                *height = device.Bottom - device.Top;
                return S_OK;
            });
    }
    // In list order; the widgets lie inside one another, so there is no spatial order to follow.
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override
    {
        if (!end)
            return E_POINTER;
        VariantInit(end);
        return For(
            start,
            [&] {
                const std::size_t count = m_form->WidgetCount();
                if (direction == NAVDIR_FIRSTCHILD || direction == NAVDIR_LASTCHILD)
                    return count == 0
                               ? Nothing(end)
                               : Integer(direction == NAVDIR_FIRSTCHILD ? 1 : ChildId(count - 1),
                                         end);
                return m_standard->accNavigate(direction, start, end);
            },
            [&](std::size_t index, const TAccessibleDescription&) {
                switch (direction) {
                case NAVDIR_NEXT:
                    return index + 1 < m_form->WidgetCount() ? Integer(ChildId(index + 1), end)
                                                             : Nothing(end);
                case NAVDIR_PREVIOUS:
                    return index > 0 ? Integer(ChildId(index - 1), end) : Nothing(end);
                case NAVDIR_FIRSTCHILD:
                case NAVDIR_LASTCHILD:
                    return E_INVALIDARG; // a simple element has no children
                default:
                    return DISP_E_MEMBERNOTFOUND;
                }
            });
    }
    // The widget a mouse release at that point would go to, or the client area itself.
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* id) override
    {
        if (!id)
            return E_POINTER;
        VariantInit(id);
        return Guarded([&] {
            if (!m_form)
                return RPC_E_DISCONNECTED;
            POINT point{x, y};
            RECT client{};
            ScreenToClient(m_window, &point);
            GetClientRect(m_window, &client);
            if (!PtInRect(&client, point))
                return Nothing(id);
            const auto index =
                m_form->WidgetAt(m_scale->ToLogical(point.x), m_scale->ToLogical(point.y));
            return Integer(index ? ChildId(*index) : CHILDID_SELF, id);
        });
    }
    // Answers at once and leaves the action to the window's loop: a handler that fails opens a
    // box there, never inside the client's call.
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT id) override
    {
        return For(
            id, [&] { return m_standard->accDoDefaultAction(id); },
            [&](std::size_t index, const TAccessibleDescription&) {
                return PostMessageW(m_window, DefaultActionMessage, index, 0)
                           ? S_OK
                           : HRESULT_FROM_WIN32(GetLastError());
            });
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    ~TFormAccessible()
    {
        if (m_standard)
            m_standard->Release();
    }

    // Answers for the client area itself through `self`, for a widget through `widget`, and
    // fails for an id that names neither or once the window is gone.
    template <class Self, class Widget> HRESULT For(const VARIANT& id, Self&& self, Widget&& widget)
    {
        return Guarded([&] {
            if (!m_form)
                return RPC_E_DISCONNECTED;
            if (id.vt != VT_I4)
                return E_INVALIDARG;
            if (id.lVal == CHILDID_SELF)
                return self();
            const std::size_t index = static_cast<std::size_t>(id.lVal) - 1;
            const TDrawnWidget* drawn =
                id.lVal > 0 && index < m_form->WidgetCount() ? m_form->Widget(index) : nullptr;
            if (!drawn)
                return E_INVALIDARG;
            return widget(index, drawn->Describe());
        });
    }

    // A text property: the standard object's for the client area, the description's for a
    // widget (none when `field` is null).
    template <class Field>
    HRESULT TextOf(const VARIANT& id, BSTR* result,
                   HRESULT (STDMETHODCALLTYPE IAccessible::*standard)(VARIANT, BSTR*), Field field)
    {
        if (!result)
            return E_POINTER;
        *result = nullptr;
        return For(
            id, [&] { return (m_standard->*standard)(id, result); },
            [&](std::size_t, const TAccessibleDescription& d) {
                if constexpr (std::is_null_pointer_v<Field>)
                    return DISP_E_MEMBERNOTFOUND;
                else
                    return Text(field(d), result);
            });
    }

    LONG WidgetState(const TAccessibleDescription& d) const
    {
        LONG state = d.Pressed ? STATE_SYSTEM_PRESSED : 0;
        if (!IsWindowEnabled(m_window))
            state |= STATE_SYSTEM_UNAVAILABLE; // as while a failure box is up: nothing reacts
        const TRect device = m_scale->ToDevice(d.Bounds);
        RECT client{}, bounds{device.Left, device.Top, device.Right, device.Bottom};
        GetClientRect(m_window, &client);
        if (!IsWindowVisible(m_window))
            state |= STATE_SYSTEM_INVISIBLE;
        else if (RECT shown{}; !IntersectRect(&shown, &client, &bounds))
            state |= STATE_SYSTEM_OFFSCREEN;
        return state;
    }

    LONG m_references{1};
    HWND m_window;
    TForm* m_form;           // null once disconnected
    const TScale* m_scale;   // the window's, which it changes when its DPI does
    IAccessible* m_standard; // the system's object for the client area, until disconnected
};

} // namespace

IAccessible* CreateFormAccessible(HWND window, TForm& form, const TScale& scale)
{
    IAccessible* standard = nullptr;
    if (FAILED(CreateStdAccessibleObject(window, OBJID_CLIENT, IID_IAccessible,
                                         reinterpret_cast<void**>(&standard))) ||
        !standard)
        return nullptr;
    IAccessible* accessible = new (std::nothrow) TFormAccessible(window, form, scale, standard);
    if (!accessible)
        standard->Release();
    return accessible;
}

void DisconnectFormAccessible(IAccessible* accessible)
{
    static_cast<TFormAccessible*>(accessible)->Disconnect();
}
