// The module's state, all of it in one place: the recorded module, its
// namespace, the cached built-ins, the constants, and the caches of the
// cuts.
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
#include <unordered_map>

#include "python/dict_version.h"
#include "python/module_globals.h"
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

class DictionaryIndex;
class IndexSource;
struct Scratch;
struct DictStamp;

// What the override dispatch found last for one operation (segmenter.h).
struct DispatchCache {
  uint64_t type_tag = UINT64_MAX;
  uint64_t instance_tag = UINT64_MAX;
};

// The caches that spare the cuts work, each beside what it serves.
struct ProcessCaches {
  // Module globals looked up at call time (module_globals.h).
  GlobalCache log;
  GlobalCache re_split;
  GlobalCache re_zh;
  GlobalCache unpickle;
  // The override dispatch of cut and of load_userdict.
  DispatchCache cut_dispatch;
  DispatchCache load_dispatch;
  // ln total_count by math.log for the total asked last: most cuts ask for
  // the same one.
  int32_t log_total_of = 1;
  double log_total = 0.0;
  // The buffers of finished cuts, lent to the next ones (cut_scratch.h).
  static constexpr size_t kKeptScratch = 8;
  Scratch* free_scratch[kKeptScratch] = {};
  size_t free_scratch_count = 0;
  // The index built last, shared by segmenters that hold the same mapping
  // (a copy shares its original's). Not owned: cleared when that index goes.
  DictionaryIndex* last_built = nullptr;
  const IndexSource* last_built_source = nullptr;  // its source, which clears both
  // How many indexes of segmenters' mappings have been built (by
  // segmenter_index, for Kavro.cut and kavro.segment alike), for the tests
  // that hold edits to following the index without a build.
  uint64_t index_builds = 0;
  // The strs of one code point of the Basic Multilingual Plane, each made
  // when first needed (text_view.h).
  PyObject* single_code_points[0x10000] = {};
  // The dict watcher (dict_version.h, from 3.12 on): its id, the stamp
  // count shared by all dicts, and the stamps of the dicts it watches.
  int dict_watcher_id = -1;
  uint64_t next_dict_stamp = 1;
  std::unordered_map<PyObject*, DictStamp*>* watched_dicts = nullptr;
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
  ProcessCaches caches;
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

// Imports a module the module's way: relative at level 1 first, then absolute.
// fromlist may be null for a plain import.
Ref import_module(PyObject* name, PyObject* fromlist);

// Sets a TypeError "Argument '%.200s' has incorrect type (expected %.200s, got
// %.200s)".
void raise_argument_type(const char* name, PyTypeObject* expected, PyObject* got);
// Sets a TypeError "Expected %.16s, got %.200s".
void raise_expected(const char* expected, PyObject* got);

}  // namespace kavro
