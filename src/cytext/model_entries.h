// The module's functions of character models: training one from segmented
// lines, opening a model file's bytes, and segmenting with one
// (model_entry.cpp).
#pragma once
#include <Python.h>

namespace kavro {
namespace cytext {

PyObject* train_model(PyObject*, PyObject* args);
PyObject* open_model(PyObject*, PyObject* data);
PyObject* model_cut(PyObject*, PyObject* args);
PyObject* model_cut_utf8(PyObject*, PyObject* args);
PyObject* model_words(PyObject*, PyObject* args);

}  // namespace cytext
}  // namespace kavro
