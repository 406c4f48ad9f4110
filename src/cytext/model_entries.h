// The module's functions of character models: training one from segmented
// lines, opening a model file's bytes, and segmenting with one
// (model_entry.cpp).
#pragma once
#include <Python.h>

#include <vector>

namespace kavro {
namespace cytext {

struct WordSpan;

PyObject* train_model(PyObject*, PyObject* args);
PyObject* open_model(PyObject*, PyObject* data);
PyObject* model_cut(PyObject*, PyObject* args);
PyObject* model_cut_utf8(PyObject*, PyObject* args);
PyObject* model_words(PyObject*, PyObject* args);
// Tells the type of the segmenters that carry a model (a subclass of Kavro
// whose instances' `model` is a kavro.model.Model).
PyObject* set_model_segmenter(PyObject*, PyObject* type);
// segment's words of the exact str `text` by the model that `segmenter`
// carries, appended to `words` (with their spans in code points when
// `spans` is not null): 1, or 0 when it is of no such type or carries no
// model, or -1 with an exception set. For the "max" mode alone.
int segment_by_model(PyObject* segmenter, PyObject* text, PyObject* words,
                     std::vector<WordSpan>* spans);

}  // namespace cytext
}  // namespace kavro
