// The "--name=value" options of the harness's drivers and benchmarks.
#pragma once

#include <string_view>

// Takes `arg` into `value` when it is "<name>=<value>" with a value; false otherwise.
template <class T> bool TakeOption(std::string_view arg, std::string_view name, T& value)
{
    if (!arg.starts_with(name) || arg.size() <= name.size() || arg[name.size()] != '=')
        return false;
    value = T(arg.substr(name.size() + 1));
    return true;
}
