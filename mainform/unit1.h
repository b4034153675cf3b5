// The main form: two toggle buttons, painted in list order and hit-tested topmost first.
#pragma once

#include "platform/forms.h"
#include "widgets/gwidgets.h"

#include <memory>
#include <vector>

class TForm1 : public TForm {
public:
    // Creation order is z-order: later widgets paint over earlier ones and get the click first.
    std::vector<std::unique_ptr<TGWidget>> Widgets;

    void FormCreate(TObject* Sender);
    void FormPaint(TObject* Sender);
    void FormMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);

    std::string_view ClassName() const override { return "TForm1"; }
    std::size_t WidgetCount() const override { return Widgets.size(); }
    TDrawnWidget* Widget(std::size_t index) const override;

protected:
    std::span<const TPublishedMethod> PublishedMethods() const override;

private:
    void WidgetClick(TObject* Sender);
    void AddWidget(std::unique_ptr<TGWidget> widget, std::string_view name);
};

extern TForm1* Form1;
