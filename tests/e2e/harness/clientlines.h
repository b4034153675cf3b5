// The protocol of the end-to-end tests' client programs, which read what assistive technology
// sees from another process: one "key = value" line per finding, on standard output.
#pragma once

#include <filesystem>
#include <map>
#include <string>

using TClientLines = std::map<std::string, std::string>;

// The "key = value" lines in a client's log so far, the last value of each key. Lines may end in
// CR LF, as Windows writes text; other lines in the log (a runtime's own) have no " = ".
TClientLines ReadClientLines(const std::filesystem::path& log);
