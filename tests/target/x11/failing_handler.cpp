// A test build of Form1, never installed, whose release handler fails on the large toggle: the
// failure box's end-to-end case. Everything else behaves as in form1.
#include "app/mainicon.h"
#include "mainform/unit1.h"
#include "platform/resources.h"

#include <string>

namespace {

// Stands between the window and the form's own handler.
class TFailingHandler : public TObject {
public:
    TMouseEvent Original;

    // A release that the large toggle would get fails before it flips anything.
    void MouseUp(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)
    {
        if (Form1->WidgetAt(x, y) == 0)
            throw Exception("A deliberate failure of the release handler at (" + std::to_string(x) +
                            ", " + std::to_string(y) + ") on the large toggle");
        Original(sender, button, shift, x, y);
    }
};

} // namespace

int main()
{
    Resources().Add("MAINICON", "ICO", MainIconPieces);
    Application->Initialize();
    Application->CreateForm(Form1);
    static TFailingHandler handler;
    if (Form1) {
        handler.Original = Form1->OnMouseUp;
        Form1->OnMouseUp = TMouseEvent(&handler, &TFailingHandler::MouseUp);
    }
    Application->Run();
    return Application->ExitCode;
}
