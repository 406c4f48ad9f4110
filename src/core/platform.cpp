// What platform.h declares that is compiled apart, outside link-time
// optimisation, so that its references keep the symbol versions bound here:
// a module built on a new system then loads on the older ones that
// manylinux_2_28 stands for (RHEL 8, Ubuntu 20.04). Each binding is checked
// by scripts/release.sh, whose wheels must come out manylinux_2_28 or older.
#include "core/platform.h"

#include <cmath>
#include <cstring>
#include <new>

// glibc 2.29 gave log a second symbol version. The first is the same function
// for the positive arguments that kavro takes (the two differ only in how
// they report errors), and every glibc has it.
#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver log,log@GLIBC_2.2.5");
#endif

// glibc 2.33 gave fstat and lstat symbols of their own (before, they were
// inline calls of __fxstat and __lxstat); statx, which glibc has had since
// 2.28 (and emulates where the kernel lacks it), gives what kavro reads of
// them without either.
#if defined(__GLIBC__) && KAVRO_MAP_FILES && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 28))
#include <fcntl.h>
#include <sys/sysmacros.h>
#define KAVRO_STATX 1
#endif

namespace kavro {
namespace platform {

double ln(double x) { return std::log(x); }

#if KAVRO_MAP_FILES
#if defined(KAVRO_STATX)
namespace {

// The status of `path` (relative to `directory`, or the file `directory`
// itself with AT_EMPTY_PATH) in a struct stat: its type and permissions,
// owner, device and inode, size and times.
int status_of(int directory, const char* path, int flags, struct stat* st) {
  struct statx x;
  if (statx(directory, path, flags, STATX_BASIC_STATS, &x) != 0) return -1;
  std::memset(st, 0, sizeof *st);
  st->st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  st->st_ino = x.stx_ino;
  st->st_mode = x.stx_mode;
  st->st_nlink = x.stx_nlink;
  st->st_uid = x.stx_uid;
  st->st_gid = x.stx_gid;
  st->st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
  st->st_size = static_cast<off_t>(x.stx_size);
  st->st_blksize = static_cast<blksize_t>(x.stx_blksize);
  st->st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
  st->st_atim.tv_sec = x.stx_atime.tv_sec;
  st->st_atim.tv_nsec = x.stx_atime.tv_nsec;
  st->st_mtim.tv_sec = x.stx_mtime.tv_sec;
  st->st_mtim.tv_nsec = x.stx_mtime.tv_nsec;
  st->st_ctim.tv_sec = x.stx_ctime.tv_sec;
  st->st_ctim.tv_nsec = x.stx_ctime.tv_nsec;
  return 0;
}

}  // namespace

int file_status(int fd, struct stat* st) { return status_of(fd, "", AT_EMPTY_PATH, st); }
int link_status(const char* path, struct stat* st) {
  return status_of(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, st);
}
int path_status(const char* path, struct stat* st) { return status_of(AT_FDCWD, path, 0, st); }
#else
int file_status(int fd, struct stat* st) { return fstat(fd, st); }
int link_status(const char* path, struct stat* st) { return lstat(path, st); }
int path_status(const char* path, struct stat* st) { return stat(path, st); }
#endif
#endif

}  // namespace platform
}  // namespace kavro

// libstdc++ 11 made its allocators call this function of its own for a size
// past their maximum, which older libstdc++ lacks; the module's own copy
// does what libstdc++'s does (and is not exported: see CMakeLists.txt).
#if defined(__linux__) && defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE >= 11
namespace std {
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
}  // namespace std
#endif
