// Building a block's word graph: for each position, the ends of the
// dictionary words that start there (slot 2 of the table of internal
// methods).
#pragma once

#include "cykavro/dictionary_lookup.h"
#include "cykavro/kavro_object.h"
#include "cykavro/word_graph.h"
#include "python/text_view.h"

namespace kavro {

// Builds the graph of `text`. Returns 0, or -1 with an exception set.
int get_DAG(KavroObject* self, const TextView& text, DictionaryLookup& lookup, WordGraph& graph);

}  // namespace kavro
