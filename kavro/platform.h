// The calls that differ between compilers and systems, each with a portable
// fallback: no code outside this header names a POSIX-only, glibc-only or
// GCC-only function.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Files are mapped by the system where it is POSIX (KAVRO_MAP_FILES=0 given
// to the compiler takes the fallback anyway).
#if !defined(KAVRO_MAP_FILES)
#if defined(__unix__) || defined(__APPLE__)
#define KAVRO_MAP_FILES 1
#else
#define KAVRO_MAP_FILES 0
#endif
#endif
#if KAVRO_MAP_FILES
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(__linux__)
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

// A function into which the compiler puts all it calls: a short hot one
// whose calls (a vector's append) it would otherwise keep apart.
#if defined(__GNUC__) || defined(__clang__)
#define KAVRO_FLATTEN __attribute__((flatten))
#else
#define KAVRO_FLATTEN
#endif

// A function kept out of its callers: a rare path that would crowd a hot
// one.
#if defined(__GNUC__) || defined(__clang__)
#define KAVRO_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define KAVRO_NOINLINE __declspec(noinline)
#else
#define KAVRO_NOINLINE
#endif

namespace kavro {
namespace platform {

// The C library's natural log, which math.log takes of a double too
// (platform.cpp: bound to the oldest symbol version that has it).
double ln(double x);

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

// A file's bytes in memory, read-only: mapped where the system maps files
// (shared, so that the processes of one machine that map one file share its
// pages), else read into a block of aligned memory. `data` is at a multiple
// of 64 bytes; null for an empty file.
struct MappedFile {
  const void* data = nullptr;
  size_t size = 0;
  bool mapped = false;  // by the system, else read into memory
};

// Maps the file at `path` into *out. Returns 0, or an errno value (ENOMEM
// for a file too large for the address space) with *out left empty.
inline int map_file(const char* path, MappedFile* out) {
  *out = MappedFile();
#if KAVRO_MAP_FILES
  int flags = O_RDONLY;
#if defined(O_CLOEXEC)
  flags |= O_CLOEXEC;
#endif
  const int fd = open(path, flags);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return EINVAL;
  }
  if (static_cast<unsigned long long>(st.st_size) > SIZE_MAX) {
    close(fd);
    return ENOMEM;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  if (size > 0) {
    void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      const int error = errno;
      close(fd);
      return error;
    }
    out->data = p;
    out->size = size;
    out->mapped = true;
  }
  close(fd);  // the mapping stays
  return 0;
#else
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return errno != 0 ? errno : ENOENT;
  size_t capacity = 1 << 16;
  size_t size = 0;
  char* block = nullptr;
  for (;;) {
    char* larger = static_cast<char*>(aligned_allocate(64, capacity));
    if (larger == nullptr) {
      aligned_free(block);
      std::fclose(f);
      return ENOMEM;
    }
    if (block != nullptr) std::memcpy(larger, block, size);
    aligned_free(block);
    block = larger;
    size += std::fread(block + size, 1, capacity - size, f);
    if (size < capacity) break;
    if (capacity > SIZE_MAX / 2) {
      aligned_free(block);
      std::fclose(f);
      return ENOMEM;
    }
    capacity *= 2;
  }
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    aligned_free(block);
    return EIO;
  }
  out->data = block;
  out->size = size;
  return 0;
#endif
}

// Gives back what map_file took; `file` is left empty.
inline void unmap_file(MappedFile& file) {
#if KAVRO_MAP_FILES
  if (file.mapped) munmap(const_cast<void*>(file.data), file.size);
#endif
  if (!file.mapped && file.data != nullptr) aligned_free(const_cast<void*>(file.data));
  file = MappedFile();
}

}  // namespace platform
}  // namespace kavro
