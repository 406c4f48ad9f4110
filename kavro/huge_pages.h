// An allocator for the tables that are read at random: where the system
// offers transparent huge pages on request, a large block asks for them,
// which spares the walks most of their address-translation misses; a
// smaller one starts at a cache line, so that a row of a line's size is
// read in one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kavro {

template <typename T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr size_t kHugePage = size_t(2) << 20;
  static constexpr size_t kCacheLine = 64;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    size_t bytes = n * sizeof(T);
    void* p = nullptr;
#if defined(MADV_HUGEPAGE)
    if (bytes >= kHugePage) {
      bytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
      if (posix_memalign(&p, kHugePage, bytes) != 0) throw std::bad_alloc();
      // Only advice: without huge pages the block is an ordinary one.
      (void)madvise(p, bytes, MADV_HUGEPAGE);
      return static_cast<T*>(p);
    }
#endif
    if (posix_memalign(&p, kCacheLine, bytes == 0 ? 1 : bytes) != 0) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }

  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const HugePageAllocator<U>&) const {
    return false;
  }
};

}  // namespace kavro
