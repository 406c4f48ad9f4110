// Edits of a segmenter's mapping, key by key, that its index follows
// without a build: for the package's functions that add, re-weight and
// remove users' words between cuts. When to use it: for a few keys at a
// time; a whole new dictionary is load_userdict's job.
#pragma once

#include <Python.h>

namespace kavro {

struct KavroObject;

// The most code points a user's word may hold (kavro.cytext.LONGEST_WORD,
// which kavro.user_words reads): a word of n code points makes each of its
// n - 1 prefixes a key, n^2 / 2 code points in all (10,000 code points took
// 97 MB, 40,000 took 1.5 GB), and no real word comes near this many.
constexpr long kLongestUserWord = 256;

// Applies `changes`, a list of (key, value) pairs, to the segmenter's
// mapping, an exact dict, in order: the key (an exact str of one code
// point or more) set to the value (an exact int), or deleted when the value
// is None (a key that is not there is left so). The segmenter's index,
// when it described the mapping, then describes the changed mapping, under
// a new generation: edited in place when nobody else holds it, else a copy
// of it is edited in its stead. Nothing here runs Python code, so nothing
// can change the mapping meanwhile: the keys are exact str and the values
// that the index describes exact ints. Returns 0, or -1 with TypeError or
// ValueError (nothing changed) or MemoryError (the changes before applied,
// the index left behind) set.
int edit_mapping(KavroObject* seg, PyObject* changes);

}  // namespace kavro
