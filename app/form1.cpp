// The program's main body, in start-up order.
#include "form1.h"

#include "app/mainicon.h"
#include "mainform/unit1.h"
#include "platform/resources.h"

int Form1Main()
{
    // Before Initialize, which takes the application icon from this entry.
    Resources().Add("MAINICON", "ICO", MainIconPieces);
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
    return Application->ExitCode;
}
