// The main form's handlers and its stored description.
#include "unit1.h"

#include "platform/formstream.h"
#include "platform/resources.h"

// Builds the form's two toggle buttons, paints them and hands each mouse release to the button it
// hits. A button's OnClick leads to WidgetClick, which invalidates the form so that FormPaint
// draws the new state. The stored description ties these handlers to the form's events by name.
TForm1* Form1 = nullptr;

void TForm1::FormCreate(TObject*)
{
    AddWidget(std::make_unique<TGClickButton>(Canvas, 100, 100, 200, 50), "Large toggle");
    // Top comes before left: this button spans x 160-210, y 120-140, inside the large one's
    // 100-300 by 100-150, so it must be added second to stay visible and clickable.
    AddWidget(std::make_unique<TGClickButton>(Canvas, 120, 160, 50, 20), "Small toggle");
}

void TForm1::FormPaint(TObject*)
{
    for (const auto& widget : Widgets)
        widget->Paint();
}

void TForm1::FormMouseUp(TObject*, TMouseButton, TShiftState, int X, int Y)
{
    if (const auto index = WidgetAt(X, Y))
        Widgets[*index]->MouseUp(X, Y);
}

void TForm1::WidgetClick(TObject*)
{
    Invalidate();
}

void TForm1::AddWidget(std::unique_ptr<TGWidget> widget, std::string_view name)
{
    widget->OnClick = TNotifyEvent(this, &TForm1::WidgetClick);
    widget->AccessibleName = name;
    // Without a host the widget's state changes reach no one, assistive technology included.
    widget->Host = this;
    Widgets.push_back(std::move(widget));
}

TDrawnWidget* TForm1::Widget(std::size_t index) const
{
    return index < Widgets.size() ? Widgets[index].get() : nullptr;
}

std::span<const TPublishedMethod> TForm1::PublishedMethods() const
{
    // Keep these names in step with the TIdent values in Form1Description.
    static const TPublishedMethod methods[] = {
        Publish("FormCreate", &TForm1::FormCreate),
        Publish("FormPaint", &TForm1::FormPaint),
        Publish("FormMouseUp", &TForm1::FormMouseUp),
    };
    return methods;
}

// The stored description, entered into the registry when this module initialises.
namespace {

const TFormDescription Form1Description{
    "TForm1",
    "Form1",
    {
        {"Left", 606},
        {"Height", 300},
        {"Top", 201},
        {"Width", 400},
        {"Caption", std::string("Form1")},
        {"OnCreate", TIdent{"FormCreate"}},
        {"OnMouseUp", TIdent{"FormMouseUp"}},
        {"OnPaint", TIdent{"FormPaint"}},
        {"LibraryVersion", std::string("0.9.28")},
    },
};

// Must stay below Form1Description, since initialisation within a file runs top down.
[[maybe_unused]] const bool Registered = [] {
    const std::string stream = WriteFormStream(Form1Description);
    Resources().Add("TForm1", "FORMDATA", {stream});
    return true;
}();

} // namespace
