// The compiled index of a dictionary (and its user dictionaries), found
// and mapped as kavro/compiled.py finds it: the one a data package ships
// beside its dictionary (shipped_index.h), else the file beside the
// dictionary (<dictionary>.kvx) or in the user's cache directory, read only
// when it is trusted, whole and stamped with the sources as they are now. The
// extension never builds one: the package does (`python3 -m
// kavro.compiled`), and a missing one is an error that says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/dictionary_index.h"

namespace kavro {
namespace sqlite {

struct CompiledIndex {
  OwnedIndex index;         // null when none serves, with `error` said
  int32_t total_count = 0;  // the segmenter's total, written with it
  std::string error;
};

// The stamp of the sources as kavro.compiled.sources_stamp makes it, and
// the first one's owner; false when one of them is no regular file that
// can be read whole and unchanged.
bool sources_stamp(const std::vector<std::string>& sources, std::string* stamp, long long* owner);

// Where the compiled file of the sources is looked for, in order, as
// kavro.compiled.compiled_places gives them.
std::vector<std::string> compiled_places(const std::vector<std::string>& sources);

// The compiled index of `dictionary` with `users` on top of it. Needs no
// interpreter.
CompiledIndex find_compiled_index(const std::string& dictionary,
                                  const std::vector<std::string>& users);

}  // namespace sqlite
}  // namespace kavro
