#include "python/mapping_index.h"

#include <memory>
#include <new>
#include <vector>

#include "python/text_view.h"

namespace kavro {

namespace {

// The index built last, shared by segmenters that hold the same mapping (a
// copy shares its original's). Not owned: its source clears it when the
// index goes.
struct LastBuilt {
  DictionaryIndex* index = nullptr;
  const IndexSource* source = nullptr;
};
LastBuilt last_built;

// The values of a mapping's keys, exact ints, as a build asks for them.
class MappingValues : public BuildValues {
 public:
  explicit MappingValues(PyObject* mapping) : mapping_(mapping) {}
  bool value(const void* key, int64_t* out) const override {
    PyObject* v = PyDict_GetItemWithError(mapping_, lent_key(key));
    int overflow = 0;
    const long long value = v != nullptr ? PyLong_AsLongLongAndOverflow(v, &overflow) : 0;
    if (v == nullptr || overflow != 0) {
      PyErr_Clear();
      return false;
    }
    *out = value;
    return true;
  }

 private:
  PyObject* mapping_;
};

// The words of the mapping, its keys of one code point or more, handed to
// the core's build. Returns false for a value beyond 64 bits.
template <typename Char>
bool fill_from(DictionaryIndex& index, PyObject* mapping, Py_ssize_t total_length) {
  std::vector<BuildWord> words;
  std::vector<Char> text;
  words.reserve(static_cast<size_t>(PyDict_GET_SIZE(mapping)));
  text.reserve(static_cast<size_t>(total_length));
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(mapping, &pos, &key, &value)) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(key);
    // The empty string is never looked up: fragments hold a code point.
    if (length == 0) continue;
    const int kind = PyUnicode_KIND(key);
    const void* data = PyUnicode_DATA(key);
    words.push_back({key, static_cast<uint32_t>(text.size()), static_cast<uint32_t>(length)});
    for (Py_ssize_t i = 0; i < length; ++i) {
      text.push_back(static_cast<Char>(PyUnicode_READ(kind, data, i)));
    }
  }
  return index.fill(words, text.data(), MappingValues(mapping));
}

// The words of an exact dict, for a file's index to lend keys of.
class DictWords : public FileWords {
 public:
  explicit DictWords(PyObject* mapping) : mapping_(mapping) {}
  int next(FileWord* word) override {
    PyObject* key;
    PyObject* value;
    if (!PyDict_Next(mapping_, &pos_, &key, &value)) return 0;
    if (!PyUnicode_CheckExact(key) || !PyLong_CheckExact(value) || PyUnicode_READY(key) < 0) {
      PyErr_Clear();
      return -1;
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return -1;
    }
    word->code_points = TextView::of(key);
    word->value = v;
    word->key = key;
    return 1;
  }

 private:
  PyObject* mapping_;
  Py_ssize_t pos_ = 0;
};

const MappingSource* source_of(const DictionaryIndex& index) {
  return static_cast<const MappingSource*>(index.source());
}

}  // namespace

MappingSource::~MappingSource() {
  if (last_built.source == this) last_built = LastBuilt();
}

DictionaryIndex* find_built_index(PyObject* mapping) {
  DictionaryIndex* last = last_built.index;
  if (last == nullptr || !describes(*last, mapping)) return nullptr;
  last->retain();
  return last;
}

DictionaryIndex* build_index(PyObject* mapping) {
  if (DictionaryIndex* built = find_built_index(mapping)) return built;
  DictionaryIndex* index = new (std::nothrow) DictionaryIndex();
  MappingSource* source = index != nullptr ? new (std::nothrow) MappingSource(mapping) : nullptr;
  if (source == nullptr) {
    if (index != nullptr) index->release();
    PyErr_NoMemory();
    return nullptr;
  }
  index->set_source(std::unique_ptr<IndexSource>(source));
  index->begin_build(PyDict_GET_SIZE(mapping) >= Py_ssize_t(DictionaryIndex::kLargeMapping));
  // What the index can describe: exact str keys and exact int values. Python
  // code runs nowhere in the build, so the mapping cannot change meanwhile.
  bool usable = true;
  bool narrow = true;
  Py_ssize_t total_length = 0;
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(mapping, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key) || !PyLong_CheckExact(value) || PyUnicode_READY(key) < 0 ||
        PyUnicode_GET_LENGTH(key) > INT32_MAX) {
      PyErr_Clear();
      usable = false;
      break;
    }
    if (PyUnicode_KIND(key) == PyUnicode_4BYTE_KIND) narrow = false;
    total_length += PyUnicode_GET_LENGTH(key);
  }
  if (total_length > UINT32_MAX) usable = false;
  try {
    if (usable) {
      usable = narrow ? fill_from<uint16_t>(*index, mapping, total_length)
                      : fill_from<CodePoint>(*index, mapping, total_length);
    }
  } catch (const std::bad_alloc&) {
    // Without the memory for it, the mapping goes the plain way: the index
    // keeps that verdict until the mapping changes, so it is not tried anew
    // at every lookup.
    usable = false;
  }
  index->finish_build(usable, static_cast<size_t>(total_length));
  last_built.index = index;
  last_built.source = source;
  return index;
}

DictionaryIndex* copy_index(const DictionaryIndex& other) {
  DictionaryIndex* index = new (std::nothrow) DictionaryIndex();
  if (index == nullptr) return nullptr;
  if (!index->copy_arrays_of(other)) {
    index->release();
    return nullptr;
  }
  if (const MappingSource* from = source_of(other)) {
    MappingSource* source = new (std::nothrow) MappingSource(from->mapping(), from->version());
    if (source == nullptr) {
      index->release();
      return nullptr;
    }
    index->set_source(std::unique_ptr<IndexSource>(source));
  }
  return index;
}

bool describe_from_file(DictionaryIndex& index, PyObject* mapping) {
  if (index.source() != nullptr || !PyDict_CheckExact(mapping) || dict_may_change_unseen(mapping)) {
    return false;
  }
  std::unique_ptr<IndexSource> source(new MappingSource(mapping));
  DictWords words(mapping);
  if (!index.lend_keys_of_file(words)) return false;
  index.set_source(std::move(source));
  return true;
}

int follow_key(DictionaryIndex& index, PyObject* mapping, PyObject* key) {
  const int contains = PyDict_Contains(mapping, key);
  if (contains < 0) {
    PyErr_Clear();
    return -1;
  }
  long long value = 0;
  if (contains == 1) {
    PyObject* v = PyDict_GetItemWithError(mapping, key);
    int overflow = 0;
    value = v != nullptr ? PyLong_AsLongLongAndOverflow(v, &overflow) : 0;
    if (v == nullptr || overflow != 0) {
      PyErr_Clear();
      return -1;
    }
  }
  index.follow_word(TextView::of(key), contains == 1, value, key);
  return 0;
}

void restamp_index(DictionaryIndex& index) {
  if (auto* source = static_cast<MappingSource*>(index.source())) source->restamp();
  index.restamp();
}

}  // namespace kavro
