// A copy of a system library with one function's name changed, for a test's LD_LIBRARY_PATH: the
// program that opens it finds the library but not the function, as with an older one.
#pragma once

#include <filesystem>
#include <string>

// The copy, as `soname` in `dir` (made if need be); empty when the dynamic loader finds no such
// library or it has no such name to change.
std::filesystem::path LibraryWithout(const std::string& soname, const std::string& function,
                                     const std::filesystem::path& dir);
