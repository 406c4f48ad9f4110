// What platform.h declares that is compiled apart, outside link-time
// optimisation, so that its references keep the symbol versions bound here:
// a module built on a new system then loads on the older ones that
// manylinux_2_28 stands for (RHEL 8, Ubuntu 20.04). Each binding is checked
// by scripts/release.sh, whose wheels must come out manylinux_2_28 or older.
#include "platform.h"

#include <cmath>
#include <new>

// glibc 2.29 gave log a second symbol version. The first is the same function
// for the positive arguments that kavro takes (the two differ only in how
// they report errors), and every glibc has it.
#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver log,log@GLIBC_2.2.5");
#endif

// glibc 2.33 made fstat and lstat functions of their own; before, they were
// inline calls of __fxstat and __lxstat with the layout's version (1 on
// x86-64), which every glibc still has.
#if defined(__GLIBC__) && defined(__x86_64__) && KAVRO_MAP_FILES
__asm__(".symver __fxstat,__fxstat@GLIBC_2.2.5");
__asm__(".symver __lxstat,__lxstat@GLIBC_2.2.5");
extern "C" int __fxstat(int version, int fd, struct stat* st);
extern "C" int __lxstat(int version, const char* path, struct stat* st);
#define KAVRO_OLD_STAT 1
#endif

namespace kavro {
namespace platform {

double ln(double x) { return std::log(x); }

#if KAVRO_MAP_FILES
#if defined(KAVRO_OLD_STAT)
int file_status(int fd, struct stat* st) { return __fxstat(1, fd, st); }
int link_status(const char* path, struct stat* st) { return __lxstat(1, path, st); }
#else
int file_status(int fd, struct stat* st) { return fstat(fd, st); }
int link_status(const char* path, struct stat* st) { return lstat(path, st); }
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
