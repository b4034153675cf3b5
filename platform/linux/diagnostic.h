// The one channel both Linux back ends and their chooser write diagnostics and fatal errors to.
#pragma once

#include <string_view>

// One line on standard error, starting with the program's name, in one write so that it
// reaches a pipe whole. Callable at any time, from a handler that ends the program too.
void WriteDiagnosticLine(std::string_view line);
