// Counts the heap allocations made through operator new while a measured path runs; linking
// allocations.cpp replaces the program's global operator new and delete.
#pragma once

extern thread_local bool AllocationCounting;
extern thread_local long AllocationCount;

// Counts while it lives, so the benchmark library's own bookkeeping stays out of the count.
struct TCountedAllocations {
    TCountedAllocations() { AllocationCounting = true; }
    ~TCountedAllocations() { AllocationCounting = false; }
    TCountedAllocations(const TCountedAllocations&) = delete;
    TCountedAllocations& operator=(const TCountedAllocations&) = delete;
};
