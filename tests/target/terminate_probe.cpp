// A program that ends through std::terminate after an exception, linked with the terminate
// handler of the Windows executables, to show what that handler reports. With the argument
// "memory", the failure is std::bad_alloc and from then on operator new fails too, as when memory
// has run out, so a handler that allocates cannot report.
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

bool OutOfMemory = false;

void Fail()
{
    if (OutOfMemory)
        throw std::bad_alloc();
    throw std::runtime_error("the probe's failure");
}

} // namespace

void* operator new(std::size_t size)
{
    if (!OutOfMemory)
        if (void* p = std::malloc(size ? size : 1))
            return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

int main(int argc, char** argv)
{
    OutOfMemory = argc > 1 && std::strcmp(argv[1], "memory") == 0;
    // An exception that leaves a noexcept function ends the program through the handler.
    []() noexcept { Fail(); }();
}
