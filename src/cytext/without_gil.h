// Work on an index taken for a call, done without the GIL.
#pragma once
#include <Python.h>

#include <new>

#include "cytext/cytext_entries.h"

namespace kavro {
namespace cytext {

// Runs `work` (which may throw std::bad_alloc) on the held index without
// the GIL, then releases the index. Returns 0, or -1 with MemoryError set.
template <typename Work>
int without_gil(const Taken& taken, Work&& work) {
  bool out_of_memory = false;
  Py_BEGIN_ALLOW_THREADS;
  try {
    work(*taken.index);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  Py_END_ALLOW_THREADS;
  taken.index->release();
  if (out_of_memory) {
    PyErr_NoMemory();
    return -1;
  }
  return 0;
}

}  // namespace cytext
}  // namespace kavro
