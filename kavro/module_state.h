// Process-wide state of the module: the recorded module, its namespace, the
// cached built-ins, the constants, and the call-time lookup of module globals.
#pragma once

#include <Python.h>

#include <cstdint>

#include "dict_version.h"
#include "owned_ref.h"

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
  PyObject* file_path;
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
  PyObject* unpickle;       // "__pyx_unpickle_Kavro"
  PyObject* test;           // "__test__"
  PyObject* builtins_attr;  // "__builtins__"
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
  PyObject* empty;
  PyObject* split_pattern;
  PyObject* zh_pattern;
  PyObject* cut_mode_format;  // "no support for cut mode: %s"
};

struct ModuleState {
  PyObject* module = nullptr;  // recorded module, strong
  int64_t interpreter_id = -1;
  PyObject* ns = nullptr;        // module namespace dictionary
  WatchedDict ns_version;        // its change stamp
  PyObject* builtins = nullptr;  // the builtins module
  PyObject* builtin_open = nullptr;
  PyObject* builtin_max = nullptr;
  PyObject* builtin_ValueError = nullptr;
  PyObject* int_0 = nullptr;
  PyObject* int_1 = nullptr;
  PyObject* int_neg1 = nullptr;
  PyObject* int_checksum = nullptr;
  PyObject* none_triple = nullptr;     // (None, None, None)
  PyObject* route_sentinel = nullptr;  // (0, 0, "")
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

// A module global looked up at call time, cached together with the change stamp
// of the namespace dictionary. One cache per place of use.
struct GlobalCache {
  uint64_t version = 0;
  PyObject* value = nullptr;  // strong
};

// Looks a name up in the module namespace, then in builtins; NameError
// "name '%U' is not defined" when neither has it. Returns a new reference.
Ref lookup_global(PyObject* name, GlobalCache& cache);

// Imports a module the module's way: relative at level 1 first, then absolute.
// fromlist may be null for a plain import.
Ref import_module(PyObject* name, PyObject* fromlist);

// Sets a TypeError "Argument '%.200s' has incorrect type (expected %.200s, got
// %.200s)".
void raise_argument_type(const char* name, PyTypeObject* expected, PyObject* got);
// Sets a TypeError "Expected %.16s, got %.200s".
void raise_expected(const char* expected, PyObject* got);

}  // namespace kavro
