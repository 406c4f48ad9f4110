// The compiled index that a data package (kavro-dict: the directory
// kavro_dict) ships beside its dictionary, LANG.dict.kvx, read as
// kavro/compiled.py reads it: only when the package's NOTICE, beside it,
// is a regular file owned by the user or by the dictionary's owner and
// writable by no one else, lists the index with the SHA-256 it has, and
// the index maps (trusted, whole, of this format) with the stamp of the
// dictionary's content (its size and SHA-256, and its file's name: the
// same on every machine that installs the package). Never written.
#pragma once

#include <cstdint>
#include <string>

#include "core/dictionary_index.h"

namespace kavro {
namespace sqlite {

// The shipped index of `dictionary`, whose stamp as compiled_index.h's
// sources_stamp makes it (of the dictionary alone) is `stamp` and whose
// owner is `owner`, with its total in *total_count; null when the
// dictionary is none of a data package's, or its index is not trusted.
DictionaryIndex* shipped_index(const std::string& dictionary, const std::string& stamp,
                               long long owner, int32_t* total_count);

}  // namespace sqlite
}  // namespace kavro
