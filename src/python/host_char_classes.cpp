// The character classes beyond ASCII that the core asks of its host
// (core/char_classes.h): the interpreter's own Unicode database, as
// str.isspace and str.isalnum read it.
#include <Python.h>

#include "core/char_classes.h"

namespace kavro {

bool host_is_space(CodePoint c) { return Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(c)); }

bool host_is_alnum(CodePoint c) { return Py_UNICODE_ISALNUM(static_cast<Py_UCS4>(c)); }

}  // namespace kavro
