// The entries of cut (defined in cutting.cpp): what the type's method
// table, the override dispatch and the inner cuts of a block (block_cut.h)
// call. The inner cuts of "search" are cuts again, through the dispatch:
// this header declares the entries so that the block's cutter calls them
// without knowing the cut that called it.
#pragma once

#include <Python.h>

#include "cykavro/kavro_object.h"
#include "python/text_view.h"

namespace kavro {

// The Python-visible cut, which the dispatch recognises as the native body.
// cut takes the fast calling convention where the interpreter hands it the
// keyword names as given; from 3.9 on, the interpreter would refuse names
// that are not str with its own message before cut could give its own.
#if PY_VERSION_HEX < 0x03090000
#define KAVRO_CUT_FASTCALL 1
constexpr int kCutFlags = METH_FASTCALL | METH_KEYWORDS;
PyObject* cut_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
#else
#define KAVRO_CUT_FASTCALL 0
constexpr int kCutFlags = METH_VARARGS | METH_KEYWORDS;
PyObject* cut_entry(PyObject* self, PyObject* args, PyObject* kwds);
#endif

// Slot 4 of the table of internal methods.
PyObject* cut_body(KavroObject* self, PyObject* text, PyObject* mode, bool skip_dispatch);

// Divides a whole str natively, exactly as re_split.split would, and cuts
// each piece. Returns 0, or -1 with an exception set.
int cut_divided_natively(KavroObject* self, PyObject* mode, PyObject* result, const TextView& text);

}  // namespace kavro
