// What platform.h declares that is compiled apart, outside link-time
// optimisation, so that its references keep the symbol versions bound here:
// a module built on a new system then loads on the older ones that
// manylinux_2_28 stands for (RHEL 8, Ubuntu 20.04).
#include "platform.h"

#include <cmath>
#include <new>

// glibc 2.29 gave log a second symbol version. The first is the same function
// for the positive arguments that kavro takes (the two differ only in how
// they report errors), and every glibc has it.
#if defined(__GLIBC__) && defined(__x86_64__)
__asm__(".symver log,log@GLIBC_2.2.5");
#endif

namespace kavro {
namespace platform {

double ln(double x) { return std::log(x); }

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
