// The calls that differ between compilers and systems, each with a portable
// fallback: no code outside this header names a POSIX-only, glibc-only or
// GCC-only function.
#pragma once

#include <cstddef>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(_MSC_VER)
#include <malloc.h>
#if defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#endif
#endif

// A pragma that only GCC and clang know, left out for other compilers.
#if defined(__GNUC__)
#define KAVRO_GCC_PRAGMA(text) _Pragma(#text)
#else
#define KAVRO_GCC_PRAGMA(text)
#endif
// GCC's and clang's warning `flag` (a string) off up to KAVRO_WARNING_ON.
#define KAVRO_WARNING_OFF(flag) \
  KAVRO_GCC_PRAGMA(GCC diagnostic push) KAVRO_GCC_PRAGMA(GCC diagnostic ignored flag)
#define KAVRO_WARNING_ON KAVRO_GCC_PRAGMA(GCC diagnostic pop)
// What is declared between these is exported from the library, which the
// build otherwise hides for GCC and clang (on Windows, PyMODINIT_FUNC
// exports the module's init function).
#define KAVRO_EXPORT_BEGIN KAVRO_GCC_PRAGMA(GCC visibility push(default))
#define KAVRO_EXPORT_END KAVRO_GCC_PRAGMA(GCC visibility pop)

// A function compiled into every caller, where the compiler can be told so.
#if defined(__GNUC__) || defined(__clang__)
#define KAVRO_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define KAVRO_ALWAYS_INLINE __forceinline
#else
#define KAVRO_ALWAYS_INLINE inline
#endif

namespace kavro {
namespace platform {

// Asks the processor to fetch the cache line of p, to read it (or to write
// it) soon. Only a hint: nothing where the compiler has no such call.
inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#else
  (void)p;
#endif
}
inline void prefetch_for_write(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p, 1);
#else
  prefetch(p);
#endif
}

// A block of `bytes` at a multiple of `alignment` (a power of two, at least
// the size of a pointer), or null; freed by aligned_free.
inline void* aligned_allocate(size_t alignment, size_t bytes) {
  if (bytes == 0) bytes = 1;
#if defined(_MSC_VER)
  return _aligned_malloc(bytes, alignment);
#else
  void* p = nullptr;
  return posix_memalign(&p, alignment, bytes) == 0 ? p : nullptr;
#endif
}
inline void aligned_free(void* p) {
#if defined(_MSC_VER)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

// Whether the system takes advice to back a large block with huge pages.
#if defined(MADV_HUGEPAGE)
constexpr bool kHugePageAdvice = true;
#else
constexpr bool kHugePageAdvice = false;
#endif
// Advises the system to back [p, p + bytes) with huge pages; only advice.
inline void advise_huge_pages(void* p, size_t bytes) {
#if defined(MADV_HUGEPAGE)
  (void)madvise(p, bytes, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

// Gives the allocator's free pages back to the system, where the C library
// can (glibc keeps what a large build freed otherwise).
inline void give_back_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace platform
}  // namespace kavro
