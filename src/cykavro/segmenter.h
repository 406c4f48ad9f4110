// The Kavro type: its creation, garbage-collector support, methods and
// table of internal methods.
#pragma once

#include "cykavro/kavro_object.h"

namespace kavro {

extern KavroVTable kavro_vtable;

// Readies the type (fills the table first). Returns 0, or -1.
int ready_segmenter_type();

}  // namespace kavro
