// The best route through a block's word graph under the unigram model.
#pragma once

#include "core/route.h"
#include "cykavro/dictionary_lookup.h"
#include "cykavro/kavro_object.h"
#include "cykavro/word_graph.h"
#include "python/text_view.h"

namespace kavro {

// Slot 3 of the table of internal methods. Returns 0, or -1 with an exception
// set.
int max_prob_cut(KavroObject* self, const TextView& text, const WordGraph& graph,
                 DictionaryLookup& lookup, Route& route);

}  // namespace kavro
