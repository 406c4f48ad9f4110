#include "dict_version.h"

#if KAVRO_DICT_WATCHERS
#include <new>
#include <unordered_map>
#endif

namespace kavro {

#if KAVRO_DICT_WATCHERS

// What the watcher knows of one watched dict. Held by the table of watched
// dicts while the dict lives, and by each WatchedDict that reads it; once the
// dict is freed its stamp is a last fresh one, which nothing took.
struct DictStamp {
  uint64_t version;
  long refs;
};

namespace {

// Process-wide, like the interpreter's own version counter: stamps are
// compared across dicts, so they come from one count.
uint64_t next_stamp = 1;
int watcher_id = -1;
std::unordered_map<PyObject*, DictStamp*>* watched = nullptr;

void release(DictStamp* stamp) {
  if (--stamp->refs == 0) delete stamp;
}

// Called before each change of a watched dict; runs no Python code.
int on_dict_event(PyDict_WatchEvent event, PyObject* dict, PyObject*, PyObject*) {
  auto found = watched->find(dict);
  if (found == watched->end()) return 0;
  found->second->version = next_stamp++;
  if (event == PyDict_EVENT_DEALLOCATED) {
    release(found->second);
    watched->erase(found);
  }
  return 0;
}

// The stamp of a dict, watching it from now on; null when memory ran out.
DictStamp* stamp_of(PyObject* d) {
  auto found = watched->find(d);
  if (found != watched->end()) return found->second;
  DictStamp* stamp = new (std::nothrow) DictStamp{next_stamp++, 1};
  if (stamp == nullptr) return nullptr;
  try {
    watched->emplace(d, stamp);
  } catch (const std::bad_alloc&) {
    delete stamp;
    return nullptr;
  }
  if (PyDict_Watch(watcher_id, d) < 0) {
    PyErr_Clear();
    watched->erase(d);
    delete stamp;
    return nullptr;
  }
  return stamp;
}

}  // namespace

int start_dict_watching() {
  if (watcher_id >= 0) return 0;
  watched = new (std::nothrow) std::unordered_map<PyObject*, DictStamp*>();
  if (watched == nullptr) {
    PyErr_NoMemory();
    return -1;
  }
  watcher_id = PyDict_AddWatcher(on_dict_event);
  return watcher_id < 0 ? -1 : 0;
}

uint64_t dict_version(PyObject* d) {
  if (dict_may_change_unseen(d)) return next_stamp++;
  DictStamp* stamp = stamp_of(d);
  return stamp != nullptr ? stamp->version : next_stamp++;
}

WatchedDict::~WatchedDict() {
  if (stamp_ != nullptr) release(stamp_);
}

void WatchedDict::reset(PyObject* d) {
  DictStamp* stamp = d != nullptr ? stamp_of(d) : nullptr;
  if (stamp != nullptr) ++stamp->refs;
  if (stamp_ != nullptr) release(stamp_);
  stamp_ = stamp;
}

uint64_t WatchedDict::version() const { return stamp_ != nullptr ? stamp_->version : next_stamp++; }

#else

namespace {

uint64_t version_tag(PyObject* d) {
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  return reinterpret_cast<PyDictObject*>(d)->ma_version_tag;
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

}  // namespace

int start_dict_watching() { return 0; }

uint64_t dict_version(PyObject* d) { return version_tag(d); }

WatchedDict::~WatchedDict() = default;

void WatchedDict::reset(PyObject* d) { dict_ = d; }

uint64_t WatchedDict::version() const { return dict_ != nullptr ? version_tag(dict_) : 0; }

#endif

}  // namespace kavro
