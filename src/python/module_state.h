// The module's state: the recorded module, its namespace, the cached
// built-ins, the constants and what the module bound at import. Both
// modules of the library read this one state. The caches of the layers
// above live with the layer that uses each (the module globals' in
// module_globals.cpp and cutting, the dispatch's in override_dispatch, the
// index built last in mapping_index, the cuts' scratch in cut_scratch.h,
// the dict watcher's in dict_version), each one object for the process,
// under the same rules as this state.
//
// Lifetime, for everything here: the state is filled when the module is
// executed and lives until the process ends. The module is executed once
// per process and refuses a second interpreter (module_exec), so the state
// is never shared, never freed and never made twice; what a cache holds is
// released only when the cache replaces it. All of it is read and written
// with the GIL held.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "python/dict_version.h"
#include "python/owned_ref.h"

namespace kavro {

struct StringConstants {
  // Attribute, method and keyword names (interned).
  PyObject* get;
  PyObject* split;
  PyObject* findall;
  PyObject* strip;
  PyObject* update;
  PyObject* dict_attr;  // "__dict__"
  PyObject* new_attr;   // "__new__"
  PyObject* enter;
  PyObject* exit;
  PyObject* cut;
  PyObject* load_userdict;
  PyObject* text;
  PyObject* mode;
  PyObject* encoding;
  PyObject* pyx_type;
  PyObject* pyx_checksum;
  PyObject* pyx_state;
  PyObject* log;
  PyObject* re;
  PyObject* re_split;
  PyObject* re_zh;
  PyObject* compile;
  PyObject* math;
  PyObject* pickle;
  PyObject* PickleError;
  PyObject* unpickle;  // "__pyx_unpickle_Kavro"
  PyObject* test;      // "__test__"
  PyObject* open;
  PyObject* max;
  PyObject* ValueError;
  PyObject* Kavro;
  PyObject* qualified_module;  // "kavro.cykavro"
  // Values.
  PyObject* mode_max;
  PyObject* mode_all;
  PyObject* mode_search;
  PyObject* read_mode;  // "r"
  PyObject* utf_8;
  PyObject* space;
  PyObject* split_pattern;
  PyObject* zh_pattern;
};

struct ModuleState {
  PyObject* module = nullptr;  // recorded module, strong
  int64_t interpreter_id = -1;
  PyObject* ns = nullptr;        // module namespace dictionary
  WatchedDict ns_version;        // its change stamp
  PyObject* builtins = nullptr;  // the builtins module
  PyObject* builtin_open = nullptr;
  // No code reads max (the best route compares its scores natively); it
  // is taken at import all the same, as open and ValueError are, so that
  // an import where the built-ins lack it fails with NameError as it
  // always has.
  PyObject* builtin_max = nullptr;
  PyObject* builtin_ValueError = nullptr;
  PyObject* int_0 = nullptr;
  PyObject* int_1 = nullptr;
  PyObject* int_neg1 = nullptr;
  PyObject* int_checksum = nullptr;
  PyObject* none_triple = nullptr;  // (None, None, None)
  StringConstants s{};
  // The objects bound at import, recognised by identity at call time so
  // that the native fast paths are taken only while they are still in place.
  PyObject* original_log = nullptr;
  PyObject* original_re_split = nullptr;
  PyObject* original_re_zh = nullptr;
};

extern ModuleState state;

constexpr long kLayoutChecksum = 227018099;

// Creates the string constants (each interned and hashed) and the integer
// constants. Returns -1 with an exception set on failure.
int create_constants();

// The one guard of both modules' creation: records the interpreter that
// creates the first of them and refuses any other, with ImportError.
// Returns 0, or -1 with an exception set.
int refuse_other_interpreter();

// What both modules' create slots do: refuse another interpreter, then
// give the module that an earlier import recorded (`recorded`, or null) or
// a new module of the spec's name. Returns null with an exception set.
Ref create_module_once(PyObject* spec, PyObject* recorded);

// Imports a module the module's way: relative at level 1 first, then absolute.
// fromlist may be null for a plain import.
Ref import_module(PyObject* name, PyObject* fromlist);

// Sets a TypeError "Argument '%.200s' has incorrect type (expected %.200s, got
// %.200s)".
void raise_argument_type(const char* name, PyTypeObject* expected, PyObject* got);
// Sets a TypeError "Expected %.16s, got %.200s".
void raise_expected(const char* expected, PyObject* got);

}  // namespace kavro
