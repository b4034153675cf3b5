// A test build of Form1, never installed, whose release handler fails on the large toggle: the
// failure box's end-to-end case. With FORM1_FAIL_PAINT=1 the paint after the first release on the
// small toggle fails too, which opens the box from inside a paint. Everything else behaves as in
// form1.
#include "app/mainicon.h"
#include "mainform/unit1.h"
#include "platform/resources.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Stands between the window and the form's own handler.
class TFailingHandler : public TObject {
public:
    TMouseEvent Original;
    TNotifyEvent OriginalPaint;
    bool FailPaint{false};
    bool PaintFailureDue{false};

    // A release that the large toggle would get fails before it flips anything.
    void MouseUp(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)
    {
        if (Form1->WidgetAt(x, y) == 0)
            throw Exception("A deliberate failure of the release handler at (" + std::to_string(x) +
                            ", " + std::to_string(y) + ") on the large toggle");
        if (FailPaint && Form1->WidgetAt(x, y) == 1) {
            FailPaint = false;
            PaintFailureDue = true;
        }
        Original(sender, button, shift, x, y);
    }

    void Paint(TObject* sender)
    {
        if (PaintFailureDue) {
            PaintFailureDue = false;
            throw Exception("A deliberate failure of the paint handler");
        }
        if (OriginalPaint)
            OriginalPaint(sender);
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
        const char* failPaint = std::getenv("FORM1_FAIL_PAINT");
        handler.FailPaint = failPaint && std::string_view(failPaint) == "1";
        handler.OriginalPaint = Form1->OnPaint;
        Form1->OnPaint = TNotifyEvent(&handler, &TFailingHandler::Paint);
    }
    Application->Run();
    return Application->ExitCode;
}
