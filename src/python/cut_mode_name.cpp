#include "python/cut_mode_name.h"

#include "python/module_state.h"

namespace kavro {

bool parse_cut_mode(PyObject* mode, CutMode* out) {
  // A mode written as a literal is interned, as the constants are: the
  // same object, known without comparing text.
  const auto found = [out](CutMode m) {
    *out = m;
    return true;
  };
  if (mode == state.s.mode_max) return found(CutMode::max);
  if (mode == state.s.mode_all) return found(CutMode::all);
  if (mode == state.s.mode_search) return found(CutMode::search);
  if (!PyUnicode_Check(mode)) return false;
  if (PyUnicode_Compare(mode, state.s.mode_max) == 0) return found(CutMode::max);
  if (PyUnicode_Compare(mode, state.s.mode_all) == 0) return found(CutMode::all);
  if (PyUnicode_Compare(mode, state.s.mode_search) == 0) return found(CutMode::search);
  return false;
}

}  // namespace kavro
