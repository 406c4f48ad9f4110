// An allocator for the tables that are read at random: where the system
// offers transparent huge pages on request, a large block asks for them,
// which spares the walks most of their address-translation misses; a
// smaller one starts at a cache line, so that a row of a line's size is
// read in one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "core/platform.h"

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
    size_t alignment = kCacheLine;
    if (platform::kHugePageAdvice && bytes >= kHugePage) {
      bytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
      alignment = kHugePage;
    }
    void* p = platform::aligned_allocate(alignment, bytes);
    if (p == nullptr) throw std::bad_alloc();
    // Only advice: without huge pages the block is an ordinary one.
    if (alignment == kHugePage) platform::advise_huge_pages(p, bytes);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { platform::aligned_free(p); }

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
