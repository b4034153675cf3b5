// The copy of a library with a function renamed: its last letter in the dynamic string table.
#include "harness/librarycopy.h"

#include <fstream>
#include <sstream>

std::filesystem::path LibraryWithout(const std::string& soname, const std::string& function,
                                     const std::filesystem::path& dir)
{
    std::filesystem::path library;
    for (const char* system : {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib", "/lib"})
        if (library.empty() && std::filesystem::exists(std::filesystem::path(system) / soname))
            library = std::filesystem::canonical(std::filesystem::path(system) / soname);
    if (library.empty())
        return {};
    std::ifstream in(library, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    std::string bytes = read.str();
    const std::string name = std::string(1, '\0') + function + std::string(1, '\0');
    const auto at = bytes.find(name);
    if (at == std::string::npos)
        return {};
    bytes[at + name.size() - 2] = bytes[at + name.size() - 2] == 'X' ? 'Y' : 'X';
    std::filesystem::create_directories(dir);
    std::ofstream(dir / soname, std::ios::binary) << bytes;
    return dir / soname;
}
