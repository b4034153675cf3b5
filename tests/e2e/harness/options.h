// The "--name=value" options of the harness's drivers and benchmarks, and the programs they name.
#pragma once

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string_view>

// Takes `arg` into `value` when it is "<name>=<value>" with a value; false otherwise.
template <class T> bool TakeOption(std::string_view arg, std::string_view name, T& value)
{
    if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=')
        return false;
    value = T(arg.substr(name.size() + 1));
    return true;
}

// Makes each program's path absolute, leaving out the empty ones; when one does not exist, says
// so in the line that ctest shows for a skipped test and returns false.
inline bool FindPrograms(std::initializer_list<std::filesystem::path*> programs)
{
    for (std::filesystem::path* program : programs) {
        if (program->empty())
            continue;
        if (!std::filesystem::exists(*program)) {
            std::printf("Skipped: %s does not exist. Build it first: ./test builds every preset\n",
                        program->c_str());
            return false;
        }
        *program = std::filesystem::absolute(*program);
    }
    return true;
}
