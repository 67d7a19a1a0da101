#pragma once

#include <cstdint>

// The heap of the program that links heap_count.cpp, counted: malloc(), free() and the rest
// of the family are replaced (the C library allows this by symbol interposition) by its own
// allocator's functions with a count around them, so every allocation counts, the C library's
// own and operator new's included. The count is of usable bytes (malloc_usable_size), not of
// the allocator's headers or of pages. One thread only.
namespace krt::bench {

// The bytes allocated now and not yet freed.
int64_t HeapLive();
// The highest HeapLive() since the last ResetHeapPeak().
int64_t HeapPeak();
void ResetHeapPeak();

}  // namespace krt::bench
