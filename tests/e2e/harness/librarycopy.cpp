// The copy of a library with a function renamed: its last letter in the dynamic string table.
#include "harness/librarycopy.h"

#include <dlfcn.h>
#include <link.h>

#include <fstream>
#include <sstream>

std::filesystem::path LibraryWithout(const std::string& soname, const std::string& function,
                                     const std::filesystem::path& dir)
{
    // Where the dynamic loader finds it, on whatever architecture.
    void* handle = dlopen(soname.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle)
        return {};
    std::filesystem::path library;
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
        library = std::filesystem::canonical(map->l_name);
    dlclose(handle);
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
