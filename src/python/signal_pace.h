// Long native loops run the pending signal handlers every so often, as the
// interpreter does between bytecodes, so that Ctrl-C or a handler that
// raises stops a long cut soon after the signal comes: the core's Pace,
// whose check runs them.
//
// A handler is Python code: it may change or drop the mapping, rebind the
// module's globals, or cut with the same segmenter. A loop that reads what
// such code can change (an index and the keys it lends) asks resume() after
// each check whether that still holds, and stops when it does not.
#pragma once

#include <Python.h>

#include "core/pace.h"
#include "python/no_python_code.h"

namespace kavro {

class SignalPace : public Pace {
 public:
  SignalPace() = default;
  // A pace for loops that run without the GIL, which never check: their
  // caller checks between its calls.
  struct Unchecked {};
  explicit SignalPace(Unchecked) : checks_(false) {}

 protected:
  // After handlers may have run: whether the loop may go on.
  virtual bool resume() { return true; }

 private:
  // False when the loop is to stop: with an exception set when a handler
  // raised.
  bool check() final {
    if (!checks_) return true;
    {
      // Handlers may run here; resume() tells whether the loop's reads hold.
      PythonCodeAllowed handlers;
      if (PyErr_CheckSignals() != 0) return false;
    }
    return resume();
  }

  bool checks_ = true;
};

}  // namespace kavro
