// Reading a client program's "key = value" lines.
#include "clientlines.h"

#include <fstream>

// Splits each line at its first " = ", so "a = b = c" stores "b = c" under "a"; a log that cannot
// be opened gives an empty map.
TClientLines ReadClientLines(const std::filesystem::path& log)
{
    TClientLines lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with('\r'))
            line.pop_back();
        if (const auto at = line.find(" = "); at != std::string::npos)
            lines[line.substr(0, at)] = line.substr(at + 3);
    }
    return lines;
}
