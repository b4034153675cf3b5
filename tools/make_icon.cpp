// Writes the application icon file: make_icon <output.ico>
#include "iconart.h"

#include <exception>
#include <fstream>
#include <iostream>

// Builds the whole icon in memory before opening the output, so an exception while building leaves
// an existing file untouched. Exits with 2 for wrong usage.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_icon <output.ico>\n";
        return 2;
    }
    try {
        const std::string file = iconart::BuildIconFile();
        std::ofstream out(argv[1], std::ios::binary);
        out.write(file.data(), static_cast<std::streamsize>(file.size()));
        out.close();
        // Tested after the close because buffered bytes may fail only then; a failed open shows
        // here too.
        if (!out) {
            std::cerr << "make_icon: cannot write " << argv[1] << '\n';
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "make_icon: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
