// The reader's rule of dictionary_index.h, checked: from the moment a cut
// has asked whether an index describes the mapping to its last use of what
// the index lent, no Python code runs but the signal checks of SignalPace,
// after which the reader asks again. A NoPythonCode scope marks such a
// stretch; every place of the module that may run Python code calls
// KAVRO_ASSERT_PYTHON_CODE_MAY_RUN() first.
//
// The check is compiled in debug builds and in builds with
// KAVRO_CHECK_NO_PYTHON (the sanitizer build turns it on); a breach aborts
// with the place named. Elsewhere both are nothing.
#pragma once

#if !defined(NDEBUG) || defined(KAVRO_CHECK_NO_PYTHON)
#define KAVRO_NO_PYTHON_CHECKS 1
#include <cstdio>
#include <cstdlib>
#else
#define KAVRO_NO_PYTHON_CHECKS 0
#endif

namespace kavro {

#if KAVRO_NO_PYTHON_CHECKS

namespace no_python_detail {
// Per thread: a signal handler or another thread's cut has scopes of its own.
inline thread_local int depth = 0;
}  // namespace no_python_detail

class NoPythonCode {
 public:
  NoPythonCode() { ++no_python_detail::depth; }
  ~NoPythonCode() { --no_python_detail::depth; }
  NoPythonCode(const NoPythonCode&) = delete;
  NoPythonCode& operator=(const NoPythonCode&) = delete;
};

// Lifts the scopes for a signal check, whose reader asks again after it.
class PythonCodeAllowed {
 public:
  PythonCodeAllowed() : saved_(no_python_detail::depth) { no_python_detail::depth = 0; }
  ~PythonCodeAllowed() { no_python_detail::depth = saved_; }
  PythonCodeAllowed(const PythonCodeAllowed&) = delete;
  PythonCodeAllowed& operator=(const PythonCodeAllowed&) = delete;

 private:
  int saved_;
};

#define KAVRO_ASSERT_PYTHON_CODE_MAY_RUN()                                                  \
  do {                                                                                      \
    if (::kavro::no_python_detail::depth != 0) {                                            \
      std::fprintf(stderr, "%s:%d: Python code may run while an index is read\n", __FILE__, \
                   __LINE__);                                                               \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

#else

// Scopes that do nothing (their destructors are user-provided only so that
// a scope is not taken for an unused variable).
class NoPythonCode {
 public:
  NoPythonCode() {}
  ~NoPythonCode() {}
  NoPythonCode(const NoPythonCode&) = delete;
  NoPythonCode& operator=(const NoPythonCode&) = delete;
};
class PythonCodeAllowed {
 public:
  PythonCodeAllowed() {}
  ~PythonCodeAllowed() {}
  PythonCodeAllowed(const PythonCodeAllowed&) = delete;
  PythonCodeAllowed& operator=(const PythonCodeAllowed&) = delete;
};
#define KAVRO_ASSERT_PYTHON_CODE_MAY_RUN() ((void)0)

#endif

}  // namespace kavro
