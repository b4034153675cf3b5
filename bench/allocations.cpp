// The counting global operator new and delete. A file of their own, so that no caller sees them
// inlined next to the library's allocations.
#include "allocations.h"

#include <cstdlib>
#include <new>

thread_local bool AllocationCounting = false;
thread_local long AllocationCount = 0;

void* operator new(std::size_t size)
{
    if (AllocationCounting)
        ++AllocationCount;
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
