/*
 * Replaces malloc, free and the rest of the family with wrappers around the C library's own
 * allocator that keep a count of usable bytes. Every successful allocation goes through Counted,
 * which adds the block's usable size to live and raises peak; free and realloc subtract through
 * Uncount or directly. The counters are plain globals with no locking.
 */
#include "bench/heap_count.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

// The C library's own allocator, under the names it exports beside malloc and the rest.
extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* p);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

int64_t live = 0;
int64_t peak = 0;

void* Counted(void* p) {
  if (p != nullptr) {
    live += static_cast<int64_t>(malloc_usable_size(p));
    if (live > peak) peak = live;
  }
  return p;
}

void Uncount(void* p) {
  if (p != nullptr) live -= static_cast<int64_t>(malloc_usable_size(p));
}

}  // namespace

namespace krt::bench {

int64_t HeapLive() {
  return live;
}
int64_t HeapPeak() {
  return peak;
}
void ResetHeapPeak() {
  peak = live;
}

}  // namespace krt::bench

extern "C" {

void* malloc(std::size_t size) {
  return Counted(__libc_malloc(size));
}

void free(void* p) {
  Uncount(p);
  __libc_free(p);
}

void* calloc(std::size_t count, std::size_t size) {
  return Counted(__libc_calloc(count, size));
}

void* realloc(void* p, std::size_t size) {
  // The old size must be read before the call, because a moved block is already freed afterwards.
  const int64_t before = p != nullptr ? static_cast<int64_t>(malloc_usable_size(p)) : 0;
  void* moved = __libc_realloc(p, size);
  // On failure the old block stays as it was; realloc(p, 0) frees it.
  if (moved == nullptr && size != 0) return nullptr;
  // Subtracted only once realloc succeeded, so a failed call leaves the count unchanged.
  live -= before;
  return Counted(moved);
}

void* memalign(std::size_t alignment, std::size_t size) {
  return Counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return Counted(__libc_memalign(alignment, size));
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  // Alignment must be a power of two of at least pointer size: 24 gives 24 & 23 = 16, so EINVAL.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = Counted(__libc_memalign(alignment, size));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(std::size_t size) {
  // valloc aligns to the page size, fetched on each call.
  return Counted(__libc_memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size));
}

}  // extern "C"
