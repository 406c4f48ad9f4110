// The index of a segmenter's mapping, as the binding makes and reads it: a
// core index (core/dictionary_index.h) built from an exact dict, lending
// the dict's own str keys, with the mapping and its change stamp as its
// source, so that a reader tells whether it still describes the mapping.
// The readers' rules are those of dictionary_index.h; describes() is the
// question they ask.
#pragma once

#include <Python.h>

#include <cstdint>

#include "core/dictionary_index.h"
#include "python/dict_version.h"

namespace kavro {

// The mapping an index was built from (identity only, not owned) and its
// stamp then.
class MappingSource : public IndexSource {
 public:
  MappingSource(PyObject* mapping, uint64_t version) : mapping_(mapping), version_(version) {
    watch_.reset(mapping);
  }
  explicit MappingSource(PyObject* mapping) : mapping_(mapping) {
    watch_.reset(mapping);
    version_ = watch_.version();
  }
  ~MappingSource() override;
  bool describes(PyObject* mapping) const {
    return mapping == mapping_ && watch_.version() == version_;
  }
  void restamp() { version_ = watch_.version(); }
  PyObject* mapping() const { return mapping_; }
  uint64_t version() const { return version_; }

 private:
  PyObject* mapping_;
  WatchedDict watch_;
  uint64_t version_ = 0;
};

// Whether the index still describes this mapping.
inline bool describes(const DictionaryIndex& index, PyObject* mapping) {
  const auto* source = static_cast<const MappingSource*>(index.source());
  return source != nullptr && source->describes(mapping);
}

// Whether edits can follow the mapping (mapping_edits.h): the index
// describes it, is usable and lends its keys.
inline bool index_editable(const DictionaryIndex& index, PyObject* mapping) {
  return index.lends_keys() && describes(index, mapping);
}

// The key of a node, a str borrowed from the mapping, or null.
inline PyObject* lent_key(const void* key) {
  return static_cast<PyObject*>(const_cast<void*>(key));
}
inline PyObject* lent_key(const DictionaryIndex& index, uint32_t node) {
  return lent_key(index.key(node));
}

// Builds the index of an exact dict, or shares the one built last when it
// describes the same mapping. A mapping that the index cannot describe
// exactly (a key that is not exactly a str, a value that is not exactly an
// int of 64 bits) gives an index that is not usable. Returns null with
// MemoryError set when memory runs out. Runs no Python code.
DictionaryIndex* build_index(PyObject* mapping);
// The index built last when it describes this mapping, retained for the
// caller; null otherwise.
DictionaryIndex* find_built_index(PyObject* mapping);

// A copy of an index that nobody holds yet, describing what it describes,
// with arrays of its own; null when memory runs out.
DictionaryIndex* copy_index(const DictionaryIndex& other);

// Makes an index read from a file, that describes no mapping yet, describe
// `mapping` (an exact dict), lending its keys, when the file holds exactly
// its words (DictionaryIndex::lend_keys_of_file). Returns whether it does.
// Runs no Python code. Throws std::bad_alloc.
bool describe_from_file(DictionaryIndex& index, PyObject* mapping);

// Makes the node of `key` (an exact str of one code point or more) say
// what the mapping now holds for it: its value, or nothing once deleted.
// The mapping had `key` with the key object that the index lends, or did
// not have it and now holds `key` itself. Returns 0, or -1 when the value
// does not fit the index. Throws std::bad_alloc.
int follow_key(DictionaryIndex& index, PyObject* mapping, PyObject* key);

// Describes the mapping as it is now, under a new generation.
void restamp_index(DictionaryIndex& index);

}  // namespace kavro
