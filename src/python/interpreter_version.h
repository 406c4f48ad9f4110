// Whether the interpreter that imports kavro.cykavro is the one it was built
// for, and the warning it gives another.
#pragma once

#include <Python.h>

#include "python/owned_ref.h"

namespace kavro {

// Whether `running` names another major.minor version than the module's.
bool is_other_version(const char* running);

// The warning for an interpreter of version `running`, or null when it is
// the one the module was built for. Returns a new reference, or null (with an
// exception set, or none when there is no warning).
Ref version_warning(const char* running);

}  // namespace kavro
