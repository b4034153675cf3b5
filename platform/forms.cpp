// Forms and the application object.
#include "forms.h"

#include "formstream.h"
#include "resources.h"
#include "widgetset.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Load accepts only a resource of this type. One of another type under the form's class name is
// treated the same as a missing one.
constexpr std::string_view FormDataType = "FORMDATA";

// Attaches a surface to a canvas for the length of one paint.
class TCanvasAttachment {
public:
    // The destructor detaches the surface even when a paint handler throws, so the canvas never
    // keeps a pointer to a surface whose paint is over.
    TCanvasAttachment(TCanvas& canvas, TCanvasSurface& surface) : m_canvas(canvas)
    {
        m_canvas.Attach(&surface);
    }
    ~TCanvasAttachment() { m_canvas.Attach(nullptr); }
    TCanvasAttachment(const TCanvasAttachment&) = delete;
    TCanvasAttachment& operator=(const TCanvasAttachment&) = delete;

private:
    TCanvas& m_canvas;
};

// The stored type must match exactly, with no conversion: a Width stored as a string throws
// instead of being parsed. The returned reference points into the property and lives only as long
// as it does.
template <class T> const T& Expect(const TStoredProperty& property)
{
    if (const T* value = std::get_if<T>(&property.Value))
        return *value;
    throw EReadError("Wrong type of value for property " + property.Name);
}

} // namespace

TForm::TForm() = default;
TForm::~TForm() = default;

void TForm::Invalidate()
{
    if (m_window)
        m_window->Invalidate();
}

// ClassName() is the key twice: it finds the resource, and the description inside must name the
// same class. OnCreate is itself bound by ApplyDescription and fires last, so its handler sees
// every stored property. It runs outside Guarded, so what it throws reaches the caller of Load.
void TForm::Load()
{
    const std::string className(ClassName());
    const TLResource* resource = Resources().Find(className);
    if (!resource || resource->ValueType != FormDataType)
        throw EResNotFound("Form description not found: " + className);
    const TFormDescription description = ReadFormStream(resource->Value);
    if (description.ClassName != className)
        throw EReadError("The form description of " + className + " is for class " +
                         description.ClassName);
    ApplyDescription(description);
    if (OnCreate)
        OnCreate(this);
}

// The handler is looked up by exact name, then its signature must be the event's own: OnMouseUp
// naming a method that takes only a TObject* fails just like an unknown name.
template <class Event> Event TForm::BindEvent(std::string_view handler) const
{
    const auto methods = PublishedMethods();
    const auto method = std::find_if(methods.begin(), methods.end(),
                                     [&](const TPublishedMethod& m) { return m.Name == handler; });
    if (method == methods.end())
        throw EPropertyError("Invalid value for property");
    const auto* code = std::get_if<typename Event::Code>(&method->Code);
    if (!code)
        throw EPropertyError("Invalid value for property");
    // TMethod holds a non-const object pointer, hence the cast. The event points at this very
    // form, so it is valid only while the form lives.
    return Event(const_cast<TForm*>(this), *code);
}

// Properties are applied in stored order, so a repeated one overwrites the earlier value. An
// exception part way leaves those already applied in place.
void TForm::ApplyDescription(const TFormDescription& description)
{
    Name = description.ObjectName;
    for (const TStoredProperty& property : description.Properties) {
        const std::string& name = property.Name;
        if (name == "Left")
            Left = Expect<std::int32_t>(property);
        else if (name == "Top")
            Top = Expect<std::int32_t>(property);
        else if (name == "Width")
            Width = Expect<std::int32_t>(property);
        else if (name == "Height")
            Height = Expect<std::int32_t>(property);
        else if (name == "Caption")
            Caption = Expect<std::string>(property);
        else if (name == "LibraryVersion")
            LibraryVersion = Expect<std::string>(property);
        else if (name == "OnCreate")
            OnCreate = BindEvent<TNotifyEvent>(Expect<TIdent>(property).Name);
        else if (name == "OnPaint")
            OnPaint = BindEvent<TNotifyEvent>(Expect<TIdent>(property).Name);
        else if (name == "OnMouseUp")
            OnMouseUp = BindEvent<TMouseEvent>(Expect<TIdent>(property).Name);
        else
            throw EReadError("Unknown property " + name + " in the form description of " +
                             description.ClassName);
    }
}

void TForm::CreateHandle(TWidgetSet& widgetSet, TApplication* application)
{
    // Set before the window exists, so a paint or mouse call arriving while it is being created
    // already has its exceptions handled by the application.
    m_application = application;
    m_window = widgetSet.CreateFormWindow(*this);
}

void TForm::Show()
{
    if (m_window)
        m_window->Show();
}

// Without an application the handler's exceptions go to the caller. With one, those derived from
// std::exception stop here and do not unwind into the window code; other thrown types still pass
// through.
template <class Handler> void TForm::Guarded(Handler&& handler)
{
    if (!m_application) {
        handler();
        return;
    }
    try {
        handler();
    } catch (const std::exception& e) {
        m_application->HandleException(e);
    }
}

void TForm::PaintWindow(TCanvasSurface& surface)
{
    Guarded([&] {
        // Lives inside the guarded handler, so the surface is detached before HandleException
        // shows anything.
        TCanvasAttachment attachment(Canvas, surface);
        surface.FillRect({0, 0, Width, Height}, Color);
        if (OnPaint)
            OnPaint(this);
    });
}

void TForm::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    Guarded([&] {
        if (OnMouseUp)
            OnMouseUp(this, button, shift, x, y);
    });
}

std::optional<std::size_t> TForm::WidgetAt(int x, int y) const
{
    // Searches from the last index down, so where widgets 2 and 5 overlap, 5 is found. Testing
    // before decrementing makes a count of 3 visit 2, 1, 0 and a count of 0 visit nothing, though
    // the index is unsigned.
    for (std::size_t index = WidgetCount(); index-- > 0;)
        if (const TDrawnWidget* widget = Widget(index);
            widget && StrictlyContains(widget->BoundsRect(), x, y))
            return index;
    return std::nullopt;
}

void TForm::DoDefaultAction(std::size_t index)
{
    if (TDrawnWidget* widget = Widget(index))
        Guarded([&] { widget->DoDefaultAction(); });
}

// A form with no window yet has no one to tell; a widget the form does not list is not shown.
void TForm::WidgetStateChanged(const TDrawnWidget& widget)
{
    if (!m_window)
        return;
    // The window knows widgets by index, so the address is turned back into one here.
    for (std::size_t index = 0, count = WidgetCount(); index < count; ++index)
        if (Widget(index) == &widget) {
            m_window->WidgetStateChanged(index);
            return;
        }
}

TApplication::TApplication() = default;
TApplication::~TApplication() = default;

TWidgetSet& TApplication::WidgetSet()
{
    if (!m_widgetSet)
        m_widgetSet = CreateWidgetSet();
    return *m_widgetSet;
}

void TApplication::Initialize()
{
    try {
        WidgetSet().Initialize();
    } catch (const std::exception& e) {
        // This also sets m_terminated, so a later Run returns without showing the main form.
        StartupFailed(e);
        return;
    }
    // A missing or unusable icon costs only the icon: start-up goes on with the default one.
    const TLResource* icon = Resources().Find("MAINICON");
    if (!icon)
        return;
    if (icon->ValueType != "ICO" && icon->ValueType != "ICON")
        WidgetSet().WriteDiagnostic("The application icon MAINICON is of type " + icon->ValueType +
                                    ", not ICO or ICON; the default icon stays");
    else if (!WidgetSet().SetApplicationIcon(icon->Value))
        WidgetSet().WriteDiagnostic(
            "The application icon MAINICON is not a usable icon file; the default icon stays");
}

void TApplication::AddForm(std::unique_ptr<TForm> form)
{
    // Taken before the move, which leaves `form` null.
    TForm& added = *form;
    m_forms.push_back(std::move(form));
    if (!m_mainForm)
        m_mainForm = &added;
    try {
        added.CreateHandle(WidgetSet(), this);
    } catch (...) {
        // Clear the pointer before pop_back destroys the form, or it would dangle. The next form
        // added can then become the main one.
        if (m_mainForm == &added)
            m_mainForm = nullptr;
        m_forms.pop_back();
        throw;
    }
}

void TApplication::Run()
{
    if (m_terminated || !m_mainForm)
        return;
    m_mainForm->Show();
    WidgetSet().Run(*m_mainForm);
}

void TApplication::Terminate(int exitCode)
{
    ExitCode = exitCode;
    m_terminated = true;
    // Tests the member instead of calling WidgetSet(), which would create a widget set just to
    // stop it.
    if (m_widgetSet)
        m_widgetSet->Terminate();
}

void TApplication::HandleException(const std::exception& e)
{
    if (dynamic_cast<const EAbort*>(&e))
        return;
    // A false result means the program is not to go on, so it ends with a failure code.
    if (!WidgetSet().ShowException(e.what(), true))
        Terminate(EXIT_FAILURE);
}

void TApplication::StartupFailed(const std::exception& e)
{
    WidgetSet().ShowException(e.what(), false);
    Terminate(EXIT_FAILURE);
}

namespace {
TApplication& ApplicationInstance()
{
    static TApplication application;
    return application;
}
} // namespace

// Set during this file's dynamic initialization: static initializers in other files may run
// earlier and find it null.
TApplication* const Application = &ApplicationInstance();
