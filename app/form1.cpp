// The program's main body, in start-up order.
#include "form1.h"

#include "mainform/unit1.h"

int Form1Main()
{
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
    return Application->ExitCode;
}
