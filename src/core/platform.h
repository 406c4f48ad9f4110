// The calls that differ between compilers and systems, each with a portable
// fallback: no code outside this header names a POSIX-only, glibc-only or
// GCC-only function.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <link.h>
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

#if KAVRO_MAP_FILES
// fstat, lstat and stat (platform.cpp: through statx where glibc has it,
// which needs no symbol of glibc 2.33's).
int file_status(int fd, struct stat* st);
int link_status(const char* path, struct stat* st);
int path_status(const char* path, struct stat* st);
#endif

// The eight bytes at p as a number, the first the lowest: one load, and
// a byte swap where the compiler tells that the machine is big-endian.
inline uint64_t load_little_endian_64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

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

// --- files -----------------------------------------------------------------
//
// Where files are mapped (POSIX), they are opened without blocking and
// without following a last symbolic link, and checked on the descriptor
// opened, never on the path: what is used is what was checked. Elsewhere
// (the fallback) a file is read with the C library, and no owner is
// checked: the file's place is then trusted as far as the system's own
// access rights keep others from writing it.

// The last name of `path` and its directory ("." when the path names none).
inline void split_path(const char* path, std::string* directory, std::string* name) {
  const char* slash = std::strrchr(path, '/');
#if defined(_WIN32)
  const char* backslash = std::strrchr(path, '\\');
  if (backslash != nullptr && (slash == nullptr || backslash > slash)) slash = backslash;
#endif
  if (slash == nullptr) {
    directory->assign(".");
    name->assign(path);
    return;
  }
  directory->assign(path, slash == path ? 1 : static_cast<size_t>(slash - path));
  name->assign(slash + 1);
}

#if KAVRO_MAP_FILES
// Whether a file (or directory) with these attributes can be trusted: owned
// by the user or by `other_owner` (unless -1), and writable by neither its
// group nor others (a sticky directory is no better: anyone may still add a
// file to it).
inline bool trusted_attributes(const struct stat& st, long long other_owner) {
  const bool owner = st.st_uid == geteuid() ||
                     (other_owner >= 0 && static_cast<long long>(st.st_uid) == other_owner);
  return owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

inline int open_flags(int flags) {
#if defined(O_CLOEXEC)
  flags |= O_CLOEXEC;
#endif
  return flags;
}
#endif

// Opens the file at `path` to read it, when it is a regular file that can be
// trusted: it, and the directory it is opened in, owned by the user (or by
// `other_owner`, unless -1) and writable by no one else. The directory is
// opened first and the file in it; each is checked on its descriptor. A
// FIFO or device is opened without blocking and refused. Returns the
// descriptor, or -errno: EPERM for a file or directory not trusted, EINVAL
// for what is not a regular file. POSIX only.
#if KAVRO_MAP_FILES
inline int open_trusted_file(const char* path, long long other_owner, struct stat* st) {
  std::string directory_path;
  std::string name;
  split_path(path, &directory_path, &name);
  int directory_flags = O_RDONLY;
#if defined(O_DIRECTORY)
  directory_flags |= O_DIRECTORY;
#endif
  const int directory = open(directory_path.c_str(), open_flags(directory_flags | O_NONBLOCK));
  if (directory < 0) return -errno;
  struct stat directory_st;
  int error = 0;
  if (file_status(directory, &directory_st) != 0) {
    error = errno;
  } else if (!S_ISDIR(directory_st.st_mode)) {
    error = ENOTDIR;
  } else if (!trusted_attributes(directory_st, other_owner)) {
    error = EPERM;
  }
  int fd = -1;
  if (error == 0) {
    int flags = O_RDONLY | O_NONBLOCK;
#if defined(O_NOFOLLOW)
    flags |= O_NOFOLLOW;
#endif
    fd = openat(directory, name.c_str(), open_flags(flags));
    if (fd < 0) error = errno;
  }
  close(directory);
  if (error != 0) return -error;
  if (file_status(fd, st) != 0) {
    error = errno;
  } else if (!S_ISREG(st->st_mode)) {
    error = EINVAL;
  } else if (!trusted_attributes(*st, other_owner)) {
    error = EPERM;
  }
  if (error != 0) {
    close(fd);
    return -error;
  }
  return fd;
}
#endif

// A file's bytes in memory, read-only: mapped where the system maps files
// (shared, so that the processes of one machine that map one file share its
// pages), else read into a block of aligned memory. `data` is at a multiple
// of 64 bytes; null for an empty file.
struct MappedFile {
  const void* data = nullptr;
  size_t size = 0;
  bool mapped = false;  // by the system, else read into memory
};

// Maps the file at `path` into *out, when open_trusted_file takes it (the
// fallback takes any file). Needs no GIL and never blocks on a FIFO.
// Returns 0, or an errno value (ENOMEM for a file too large for the address
// space, EPERM for a file not trusted, EINVAL for no regular file) with *out
// left empty.
inline int map_file(const char* path, long long other_owner, MappedFile* out) {
  *out = MappedFile();
#if KAVRO_MAP_FILES
  struct stat st;
  const int fd = open_trusted_file(path, other_owner, &st);
  if (fd < 0) return -fd;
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
  (void)other_owner;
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

// A new file put in the place of `target` whole: written under a temporary
// name of its own in the target's directory (".<target's name>.<process>.
// <random>.tmp", created exclusively, never through a symbolic link),
// flushed to disk and renamed over the target. A file in place is never
// changed: a process that has mapped the old one keeps reading it as it
// was, and a reader never sees half a file.
//
// While it is written, the temporary file is locked (flock, which belongs
// to the open file, not to the process): a sweep of the temporary files
// that killed writers left removes at once those whose lock it can take
// (kavro/compiled.py). Where the system has no such lock, the sweep falls
// back on the files' age.
//
// Where a file cannot be renamed over an open one (Windows, the fallback
// below), the target is removed first and the new file renamed into its
// place: a reader between the two finds no file and builds its own; files
// are not mapped there (KAVRO_MAP_FILES is 0), so no reader holds the old
// one open. Functions need no GIL; each returns 0 or an errno value.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile() { discard(); }

  int open(const char* target) {
    target_ = target;
    std::string directory;
    std::string name;
    split_path(target, &directory, &name);
    if (name.empty()) return EISDIR;
    static std::atomic<unsigned long long> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      char suffix[64];
      std::snprintf(suffix, sizeof suffix, ".%lld.%012llx.tmp", process_id(),
                    random_bits(++counter + static_cast<unsigned long long>(attempt)));
      temporary_ = directory + "/." + name + suffix;
      const int error = create();
      if (error != EEXIST && error != EAGAIN) return error;
    }
    return EEXIST;
  }

  int write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
#if KAVRO_MAP_FILES
    while (size > 0) {
      const ssize_t n = ::write(fd_, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      p += n;
      size -= static_cast<size_t>(n);
    }
    return 0;
#else
    return size == 0 || std::fwrite(p, size, 1, file_) == 1 ? 0 : (errno != 0 ? errno : EIO);
#endif
  }

  // Flushes the file to disk and renames it over the target.
  int commit() {
#if KAVRO_MAP_FILES
    if (fsync(fd_) != 0) return errno;
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return errno;
    committed_ = true;
    std::string directory;
    std::string name;
    split_path(target_.c_str(), &directory, &name);
    const int d = ::open(directory.c_str(), open_flags(O_RDONLY));
    if (d >= 0) {
      (void)fsync(d);  // the rename on disk too, where the system can
      close(d);
    }
    close(fd_);  // the lock goes with it
    fd_ = -1;
    return 0;
#else
    const bool flushed = std::fflush(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed) return errno != 0 ? errno : EIO;
    std::remove(target_.c_str());
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return errno != 0 ? errno : EIO;
    committed_ = true;
    return 0;
#endif
  }

 private:
  static long long process_id() {
#if KAVRO_MAP_FILES
    return static_cast<long long>(getpid());
#else
    return 0;
#endif
  }
  // Bits unlikely to repeat between calls and processes (the name is
  // created exclusively: a repeat is only tried again).
  unsigned long long random_bits(unsigned long long n) const {
    unsigned long long x = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    x ^= reinterpret_cast<uintptr_t>(this) + 0x9E3779B97F4A7C15ull * n;
    x ^= static_cast<unsigned long long>(process_id()) << 32;
    for (int i = 0; i < 2; ++i) {
      x ^= x >> 31;
      x *= 0xBF58476D1CE4E5B9ull;
    }
    return (x ^ (x >> 29)) & 0xFFFFFFFFFFFFull;
  }

  // Creates and locks the temporary file: 0, or EEXIST (or EAGAIN) for a
  // name to try again.
  int create() {
#if KAVRO_MAP_FILES
    int flags = O_WRONLY | O_CREAT | O_EXCL;
#if defined(O_NOFOLLOW)
    flags |= O_NOFOLLOW;
#endif
    fd_ = ::open(temporary_.c_str(), open_flags(flags), 0644);
    if (fd_ < 0) return errno;
#if defined(LOCK_EX)
    // A sweep may have taken the file between its creation and the lock
    // (and removed it): the name is tried again unless the lock is ours and
    // the name still leads to the file.
    // Where the file system takes no lock (ENOLCK, EINVAL), the file is
    // written without one.
    struct stat held;
    struct stat named;
    const bool locked = flock(fd_, LOCK_EX | LOCK_NB) == 0;
    if ((!locked && errno == EWOULDBLOCK) ||
        (locked && (file_status(fd_, &held) != 0 || link_status(temporary_.c_str(), &named) != 0 ||
                    held.st_dev != named.st_dev || held.st_ino != named.st_ino))) {
      close(fd_);  // the sweep that holds it removes it
      fd_ = -1;
      return EAGAIN;
    }
#endif
    return 0;
#else
    if (std::FILE* existing = std::fopen(temporary_.c_str(), "rb")) {
      std::fclose(existing);
      return EEXIST;
    }
    file_ = std::fopen(temporary_.c_str(), "wb");
    return file_ != nullptr ? 0 : (errno != 0 ? errno : EIO);
#endif
  }

  void discard() {
#if KAVRO_MAP_FILES
    if (fd_ < 0) return;
    if (!committed_) unlink(temporary_.c_str());  // while it is still locked
    close(fd_);
    fd_ = -1;
#else
    if (file_ != nullptr) {
      std::fclose(file_);
      file_ = nullptr;
      if (!committed_) std::remove(temporary_.c_str());
    }
#endif
  }

  std::string target_;
  std::string temporary_;
  bool committed_ = false;
#if KAVRO_MAP_FILES
  int fd_ = -1;
#else
  std::FILE* file_ = nullptr;
#endif
};

#if KAVRO_MAP_FILES
// A file's modification time in nanoseconds, as os.stat's st_mtime_ns.
inline long long modification_ns(const struct stat& st) {
#if defined(__APPLE__)
  const struct timespec& t = st.st_mtimespec;
#else
  const struct timespec& t = st.st_mtim;
#endif
  return static_cast<long long>(t.tv_sec) * 1000000000LL + static_cast<long long>(t.tv_nsec);
}

// The process's working directory into *out; false when it has none.
inline bool current_directory(std::string* out) {
  std::string buffer(4096, '\0');
  while (getcwd(&buffer[0], buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
  out->assign(buffer.c_str());
  return true;
}
#endif

// The path of the loaded file (a shared library, or the program) that holds
// `address`, as it was loaded (maybe relative), into *out; false where the
// system does not say. With glibc, from the loaded objects' segments, not
// dladdr: glibc 2.34 moved dladdr into libc under a new symbol version,
// which a library built there would then need of every system.
inline bool loaded_file_of(const void* address, std::string* out) {
#if defined(__GLIBC__)
  struct Search {
    uintptr_t address;
    const char* name;
  } search{reinterpret_cast<uintptr_t>(address), nullptr};
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        Search* s = static_cast<Search*>(data);
        for (size_t i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          if (s->address >= start && s->address - start < segment.p_memsz) {
            s->name = info->dlpi_name;
            return 1;
          }
        }
        return 0;
      },
      &search);
  if (search.name == nullptr || search.name[0] == '\0') return false;
  out->assign(search.name);
  return true;
#elif KAVRO_MAP_FILES
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    return false;
  }
  out->assign(info.dli_fname);
  return true;
#else
  (void)address;
  (void)out;
  return false;
#endif
}

}  // namespace platform
}  // namespace kavro
