// The one parser of a mode's name, which both modules' cuts and segment use.
#pragma once
#include <Python.h>

#include "core/cut_mode.h"

namespace kavro {

// The mode that `mode` names: a str equal to "max", "all" or "search".
// Returns true with *out set, or false for any other object, with no
// exception set. Runs no Python code.
bool parse_cut_mode(PyObject* mode, CutMode* out);

}  // namespace kavro
