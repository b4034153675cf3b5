// The System V shared memory segments a process left behind, read from /proc/sysvipc/shm: for the
// checks that a program's images go with it.
#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/types.h>

// The segments `pid` created that are still there (the table's cpid column); nothing when the
// table cannot be read.
inline std::optional<int> SegmentsCreatedBy(pid_t pid)
{
    std::ifstream table("/proc/sysvipc/shm");
    std::string header;
    if (!std::getline(table, header))
        return std::nullopt;
    std::istringstream names(header);
    int cpidColumn = -1;
    std::string name;
    for (int column = 0; names >> name; ++column)
        if (name == "cpid")
            cpidColumn = column;
    if (cpidColumn < 0)
        return std::nullopt;
    int count = 0;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string field;
        for (int column = 0; column <= cpidColumn && fields >> field; ++column)
            if (column == cpidColumn && field == std::to_string(pid))
                ++count;
    }
    return count;
}
