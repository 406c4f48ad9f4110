// Binding of positional and keyword arguments to named parameters, with the
// module's argument-count and keyword messages.
#pragma once

#include <Python.h>

#include "python/owned_ref.h"

namespace kavro {

// Sets "%.200s() takes %.8s %zd positional argument%.1s (%zd given)" for a
// function of exactly `expected` parameters.
void raise_argument_count(const char* function, Py_ssize_t expected, Py_ssize_t given);

// Binds `args` and `kwds` to `count` required parameters named `names`
// (interned str), each by position or keyword. values[i] receives borrowed
// references. Returns 0, or -1 with a TypeError set. An argument-count fault is
// reported before any keyword fault.
int bind_required_arguments(const char* function, PyObject* args, PyObject* kwds,
                            PyObject* const* names, Py_ssize_t count, PyObject** values);

// The same for a call of the fast convention: positional arguments in
// args[0, nargs), keyword values after them, named in kwnames (null without
// keywords). values[i] receive new references.
int bind_required_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, PyObject* const* names, Py_ssize_t count,
                            Ref* values);

// Refuses any argument: for a function that takes none.
int bind_no_arguments(const char* function, PyObject* args, PyObject* kwds);

}  // namespace kavro
