// The program's entry point.
#include "form1.h"

int main()
{
    return Form1Main();
}
