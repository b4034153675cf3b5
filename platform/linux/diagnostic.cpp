// Diagnostic lines on standard error.
#include "platform/linux/diagnostic.h"

#include <unistd.h>

#include <cerrno>
#include <string>

void WriteDiagnosticLine(std::string_view line)
{
    const std::string text =
        std::string(program_invocation_short_name) + ": " + std::string(line) + "\n";
    // A failed or short write is dropped, since this is itself the channel that failures are
    // reported on.
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
}
