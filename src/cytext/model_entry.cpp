// The module's functions of character models (model_entries.h): a model is
// trained from gold lines and segments lines by its tags, reading the index
// of a segmenter or Cutter for its evidence (model_evidence.h). The work runs
// without the GIL, reading a str's or bytes' code units in place (training
// copies its lines' code points out first).
#include <Python.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/char_tagger.h"
#include "core/huge_pages.h"
#include "core/ideograph_range.h"
#include "core/model_file.h"
#include "core/tagger_training.h"
#include "core/text_lines.h"
#include "core/utf8_lines.h"
#include "core/whole_text.h"
#include "cykavro/kavro_object.h"
#include "cytext/cytext_entries.h"
#include "cytext/model_entries.h"
#include "cytext/model_evidence.h"
#include "cytext/model_runs.h"
#include "cytext/segment_words.h"
#include "cytext/text_module_state.h"
#include "cytext/without_gil.h"
#include "python/module_state.h"
#include "python/owned_ref.h"
#include "python/text_view.h"

namespace kavro {
namespace cytext {

namespace {

constexpr const char* kModelCapsule = "kavro.cytext.CharModel";

// A model opened from a file's bytes: it never changes, so any number of
// threads segment with it at once.
struct OpenModel {
  tagging::ModelContent content;  // its weights and lexicon moved to the tables below
  // The tables that the tagger reads at random, on huge pages where the
  // system gives them, which spares most of its address-translation misses.
  std::vector<int16_t, HugePageAllocator<int16_t>> weights;
  std::vector<uint64_t, HugePageAllocator<uint64_t>> lexicon;
  tagging::WeightsView view;
  uint64_t serial = 0;  // its number among the models opened, from 1
};

std::atomic<uint64_t> models_opened{0};

void close_model(PyObject* capsule) {
  delete static_cast<OpenModel*>(PyCapsule_GetPointer(capsule, kModelCapsule));
}

const OpenModel* model_of(PyObject* capsule) {
  if (!PyCapsule_IsValid(capsule, kModelCapsule)) {
    PyErr_Format(PyExc_TypeError, "model must be what open_model gives, not %.200s",
                 Py_TYPE(capsule)->tp_name);
    return nullptr;
  }
  return static_cast<const OpenModel*>(PyCapsule_GetPointer(capsule, kModelCapsule));
}

// The index that a model's call reads, of a Kavro or a Cutter: as take.
// Returns 1, or -1 with an exception set.
int take_index(PyObject* source, Taken* taken) {
  int took;
  if (PyObject_TypeCheck(source, &CutterType)) {
    took = take(reinterpret_cast<CutterObject*>(source), CutMode::max, taken);
  } else if (PyObject_TypeCheck(source, &KavroType)) {
    took = take_for(source, CutMode::max, /*work=*/-1, taken);
  } else {
    PyErr_Format(PyExc_TypeError, "segmenter must be a Kavro or a Cutter, not %.200s",
                 Py_TYPE(source)->tp_name);
    return -1;
  }
  if (took == 0) {
    PyErr_SetString(PyExc_ValueError,
                    "a model reads a dictionary's index: the segmenter has none it can read (a "
                    "subclass's own cut, or frequencies without a positive total)");
    return -1;
  }
  return took;
}

// The code points of a str, appended to out. Returns 0, or -1 with an
// exception set.
int append_code_points(PyObject* text, std::vector<uint32_t>& out) {
  if (!PyUnicode_Check(text)) {
    PyErr_Format(PyExc_TypeError, "a line must be str, not %.200s", Py_TYPE(text)->tp_name);
    return -1;
  }
  if (PyUnicode_READY(text) < 0) return -1;
  const Py_ssize_t n = PyUnicode_GET_LENGTH(text);
  const int kind = PyUnicode_KIND(text);
  const void* data = PyUnicode_DATA(text);
  out.reserve(out.size() + static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) out.push_back(PyUnicode_READ(kind, data, i));
  return 0;
}

// The words of lines of code units Char by a model's tags, handed to
// out.word(t, from, to, node) in order. A model of the runs tags the runs
// of single ideographs of the default mode's words as the walk gives them
// (RunWords); another tags each run of a line without white space, with the
// default mode's evidence of the whole line, on its code points. One a call.
template <typename Out, typename Char>
class ModelLines {
 public:
  ModelLines(const OpenModel& model, const Taken& taken, Out& out)
      : evidence_(*taken.index, taken.log_total),
        tagger_(model.view),
        out_(out),
        runs_only_((model.content.flags & tagging::kRunsOnly) != 0),
        runs_(*taken.index, tagger_, RunTagCache::of_thread(model.serial), out),
        walker_(*taken.index, taken.log_total, CutMode::max, /*plain=*/false, runs_, route_,
                join_) {}

  // The words of t[0..n).
  void line(const Char* t, int32_t n) {
    if (runs_only_) {
      runs_.begin_line(t, n);
      walker_.line(t, n);
      runs_.end_line();
      return;
    }
    const uint32_t* c;
    if constexpr (sizeof(Char) == sizeof(uint32_t)) {
      c = t;
    } else {
      code_points_.assign(t, t + n);
      c = code_points_.data();
    }
    evidence_.of(c, n, ev_);
    tags_.resize(static_cast<size_t>(n));
    int32_t i = 0;
    while (i < n) {
      if (Py_UNICODE_ISSPACE(c[i])) {
        ++i;
        continue;
      }
      int32_t j = i;
      while (j < n && !Py_UNICODE_ISSPACE(c[j])) ++j;
      tagged(t, c, i, j);
      i = j;
    }
  }

 private:
  // The words of t[from..to) (code points c) by the model's tags.
  void tagged(const Char* t, const uint32_t* c, int32_t from, int32_t to) {
    tagger_.tag(c + from, ev_.data() + from, to - from, tags_.data() + from);
    int32_t start = from;
    for (int32_t k = from; k < to; ++k) {
      const uint8_t tag = tags_[static_cast<size_t>(k)];
      if (tag == tagging::kEnd || tag == tagging::kSingle || k + 1 == to) {
        out_.word(t, start, k + 1, 0);
        start = k + 1;
      }
    }
  }

  LineEvidence evidence_;
  tagging::CharTagger tagger_;
  Out& out_;
  std::vector<tagging::Evidence> ev_;
  std::vector<uint8_t> tags_;
  std::vector<uint32_t> code_points_;
  bool runs_only_;
  RunWords<Out, Char> runs_;
  Route route_;
  rules::JoinScratch join_;
  WordWalker<RunWords<Out, Char>> walker_;
};

// The words' spans of a line, gathered.
struct SpanList {
  std::vector<std::pair<int32_t, int32_t>>& spans;
  template <typename Char>
  void word(const Char*, int32_t from, int32_t to, uint32_t) {
    spans.emplace_back(from, to);
  }
};

}  // namespace

PyObject* open_model(PyObject*, PyObject* data) {
  if (!PyBytes_Check(data)) {
    PyErr_Format(PyExc_TypeError, "a model file's data must be bytes, not %.200s",
                 Py_TYPE(data)->tp_name);
    return nullptr;
  }
  std::unique_ptr<OpenModel> model(new (std::nothrow) OpenModel());
  if (!model) return PyErr_NoMemory();
  std::string error;
  try {
    error =
        tagging::ModelFile::read(reinterpret_cast<const unsigned char*>(PyBytes_AS_STRING(data)),
                                 static_cast<size_t>(PyBytes_GET_SIZE(data)), &model->content);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  if (!error.empty()) {
    PyErr_SetString(PyExc_ValueError, error.c_str());
    return nullptr;
  }
  try {
    tagging::ModelContent& content = model->content;
    model->weights.assign(content.weights.begin(), content.weights.end());
    model->lexicon.assign(content.lexicon.begin(), content.lexicon.end());
    std::vector<int16_t>().swap(content.weights);
    std::vector<uint64_t>().swap(content.lexicon);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  model->view = model->content.view();
  model->view.weights = model->weights.data();
  if (!model->lexicon.empty()) {
    model->view.lexicon = tagging::LexiconView(model->lexicon.data(), model->content.lexicon_bits);
  }
  model->serial = ++models_opened;
  Ref capsule = Ref::steal(PyCapsule_New(model.get(), kModelCapsule, close_model));
  if (!capsule) return nullptr;
  model.release();
  return capsule.release();
}

PyObject* train_model(PyObject*, PyObject* args) {
  PyObject* segmenter;
  PyObject* lines;
  int passes;
  unsigned int weight_bits;
  const char* dictionary;
  unsigned int dropout = 0;
  if (!PyArg_ParseTuple(args, "OOiIs|I:train_model", &segmenter, &lines, &passes, &weight_bits,
                        &dictionary, &dropout)) {
    return nullptr;
  }
  if (dropout > tagging::kMostEvidenceDropout) {
    PyErr_Format(PyExc_ValueError, "evidence_dropout must be from 0 to %u thousandths",
                 tagging::kMostEvidenceDropout);
    return nullptr;
  }
  if (passes < 1 || passes > 1000) {
    PyErr_SetString(PyExc_ValueError, "passes must be from 1 to 1000");
    return nullptr;
  }
  if (weight_bits < tagging::ModelFile::kLeastWeightBits ||
      weight_bits > tagging::ModelFile::kMostWeightBits) {
    PyErr_Format(PyExc_ValueError, "weight_bits must be from %u to %u",
                 tagging::ModelFile::kLeastWeightBits, tagging::ModelFile::kMostWeightBits);
    return nullptr;
  }
  const std::string name(dictionary);
  bool name_ok = name.size() < tagging::ModelFile::kNameSize;
  for (char c : name) {
    name_ok = name_ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.');
  }
  if (!name_ok) {
    PyErr_SetString(PyExc_ValueError,
                    "the dictionary's name must be at most 15 of a-z, 0-9, '-', '_' and '.'");
    return nullptr;
  }
  Ref seq = Ref::steal(PySequence_Fast(lines, "lines must be a sequence of str"));
  if (!seq) return nullptr;
  tagging::Corpus corpus;
  std::vector<uint32_t> line;
  try {
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(seq.get());
    for (Py_ssize_t k = 0; k < count; ++k) {
      line.clear();
      if (append_code_points(PySequence_Fast_GET_ITEM(seq.get(), k), line) < 0) return nullptr;
      // The line's words, its white space taken out: one chunk.
      const size_t begin = corpus.chars.size();
      size_t i = 0;
      while (i < line.size()) {
        if (Py_UNICODE_ISSPACE(line[i])) {
          ++i;
          continue;
        }
        size_t j = i;
        while (j < line.size() && !Py_UNICODE_ISSPACE(line[j])) ++j;
        for (size_t p = i; p < j; ++p) {
          corpus.chars.push_back(line[p]);
          corpus.tags.push_back(j - i == 1   ? tagging::kSingle
                                : p == i     ? tagging::kBegin
                                : p + 1 == j ? tagging::kEnd
                                             : tagging::kMiddle);
        }
        i = j;
      }
      if (corpus.chars.size() - begin > INT32_MAX) {
        raise_too_long();
        return nullptr;
      }
      if (corpus.chars.size() > begin) corpus.chunk_ends.push_back(corpus.chars.size());
    }
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  tagging::TrainingOptions options;
  options.passes = passes;
  options.weight_bits = weight_bits;
  options.dictionary = name;
  options.evidence_dropout = dropout;
  Taken taken;
  if (take_index(segmenter, &taken) < 0) return nullptr;
  // The evidence, read off the index, which is then let go.
  if (without_gil(taken, [&](const DictionaryIndex& index) {
        LineEvidence evidence(index, taken.log_total);
        std::vector<tagging::Evidence> ev;
        corpus.evidence.reserve(corpus.chars.size());
        size_t begin = 0;
        for (size_t end : corpus.chunk_ends) {
          evidence.of(&corpus.chars[begin], static_cast<int32_t>(end - begin), ev);
          corpus.evidence.insert(corpus.evidence.end(), ev.begin(), ev.end());
          begin = end;
        }
      }) < 0) {
    return nullptr;
  }
  // A pass at a time without the GIL; between passes the signal handlers
  // run, and one that raises stops the training.
  std::unique_ptr<tagging::Trainer> trainer;
  std::string bytes;
  bool out_of_memory = false;
  for (int pass = 0; pass <= passes && !out_of_memory; ++pass) {
    Py_BEGIN_ALLOW_THREADS;
    try {
      if (pass == 0) {
        trainer.reset(new tagging::Trainer(corpus, options));
      } else if (pass < passes) {
        trainer->pass();
      } else {
        trainer->pass();
        bytes = tagging::ModelFile::write(trainer->model());
      }
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    Py_END_ALLOW_THREADS;
    if (PyErr_CheckSignals() < 0) return nullptr;
  }
  if (out_of_memory) return PyErr_NoMemory();
  return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

namespace {

// The output of a model's whole-text call, after its line_offset is
// checked. A model's spans count code points (its pieces' offsets are of
// them). Returns 0, or -1 with an exception set.
int model_call_format(PyObject* separator, int json, int offsets, long long line_offset,
                      OutputFormat* format) {
  if (line_offset < -1) {
    PyErr_SetString(PyExc_ValueError, "line_offset must be -1 (a line's start) or more");
    return -1;
  }
  return parse_format(state.s.mode_max, 0, separator, json, offsets ? Py_True : Py_False, format);
}

}  // namespace

PyObject* model_cut(PyObject*, PyObject* args) {
  PyObject* capsule;
  PyObject* segmenter;
  PyObject* text;
  PyObject* separator;
  int json, offsets, open_end;
  long long line_offset;
  if (!PyArg_ParseTuple(args, "OOUUppLp:model_cut", &capsule, &segmenter, &text, &separator, &json,
                        &offsets, &line_offset, &open_end)) {
    return nullptr;
  }
  const OpenModel* model = model_of(capsule);
  if (model == nullptr) return nullptr;
  OutputFormat format;
  if (model_call_format(separator, json, offsets, line_offset, &format) < 0) return nullptr;
  if (PyUnicode_READY(text) < 0) return nullptr;
  Taken taken;
  if (take_index(segmenter, &taken) < 0) return nullptr;
  // The str is the call's argument's, and never changes: read in place.
  const TextView view = TextView::of(text);
  std::string out;
  long long lines = 0;
  bool too_long = false;
  if (without_gil(taken, [&](const DictionaryIndex&) {
        with_code_units(view, [&](const auto* data) {
          using Char = std::remove_const_t<std::remove_pointer_t<decltype(data)>>;
          OutputSink sink(format, out);
          ModelLines<OutputSink, Char> segment(*model, taken, sink);
          const ptrdiff_t n = view.length;
          too_long = !each_line(data, n, [&](ptrdiff_t from, ptrdiff_t to) {
            if (to - from > INT32_MAX) return false;
            if (from == 0 && line_offset >= 0) sink.continue_line(line_offset);
            segment.line(data + from, static_cast<int32_t>(to - from));
            if (to == n && open_end) return true;  // the last line, open
            sink.end_line();
            ++lines;
            return true;
          });
        });
      }) < 0) {
    return nullptr;
  }
  if (too_long) {
    raise_too_long();
    return nullptr;
  }
  Ref written =
      Ref::steal(PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())));
  if (!written) return nullptr;
  return Py_BuildValue("(OL)", written.get(), lines);
}

PyObject* model_cut_utf8(PyObject*, PyObject* args) {
  PyObject* capsule;
  PyObject* segmenter;
  PyObject* data;
  PyObject* separator;
  int json, offsets, open_end;
  long long line_offset;
  if (!PyArg_ParseTuple(args, "OOSUppLp:model_cut_utf8", &capsule, &segmenter, &data, &separator,
                        &json, &offsets, &line_offset, &open_end)) {
    return nullptr;
  }
  const OpenModel* model = model_of(capsule);
  if (model == nullptr) return nullptr;
  // Bytes never change, and the call's arguments hold them: read in place.
  if (!PyBytes_CheckExact(data)) {
    PyErr_Format(PyExc_TypeError, "data must be bytes, not %.200s", Py_TYPE(data)->tp_name);
    return nullptr;
  }
  OutputFormat format;
  if (model_call_format(separator, json, offsets, line_offset, &format) < 0) return nullptr;
  LinePiece piece;
  piece.offset = line_offset;
  piece.open = open_end != 0;
  Taken taken;
  if (take_index(segmenter, &taken) < 0) return nullptr;
  const char* bytes = PyBytes_AS_STRING(data);
  const size_t size = static_cast<size_t>(PyBytes_GET_SIZE(data));
  std::string out;
  Utf8Outcome outcome;
  if (without_gil(taken, [&](const DictionaryIndex&) {
        // About what segmented text takes, as cut_utf8 reserves.
        out.reserve(size + size / 2);
        OutputSink sink(format, out);
        ModelLines<OutputSink, CodePoint> segment(*model, taken, sink);
        outcome = each_utf8_line(bytes, size, piece, sink,
                                 [&](const CodePoint* t, int32_t n) { segment.line(t, n); });
      }) < 0) {
    return nullptr;
  }
  return utf8_cut_result(out, outcome);
}

namespace {

// The spans of the words of the exact str `text` by a model, reading the
// index of `segmenter`. Returns 0, or -1 with an exception set.
int model_spans(const OpenModel& model, PyObject* segmenter, PyObject* text,
                std::vector<std::pair<int32_t, int32_t>>& spans) {
  if (PyUnicode_READY(text) < 0) return -1;
  if (PyUnicode_GET_LENGTH(text) > INT32_MAX) {
    raise_too_long();
    return -1;
  }
  Taken taken;
  if (take_index(segmenter, &taken) < 0) return -1;
  // The str is held by the caller, and never changes: read in place.
  const TextView view = TextView::of(text);
  return without_gil(taken, [&](const DictionaryIndex&) {
    with_code_units(view, [&](const auto* t) {
      using Char = std::remove_const_t<std::remove_pointer_t<decltype(t)>>;
      SpanList list{spans};
      ModelLines<SpanList, Char> segment(model, taken, list);
      segment.line(t, static_cast<int32_t>(view.length));
    });
  });
}

// The segmenters that carry a model (kavro.model.ModelKavro), strong, for
// the process's life; null until kavro.model tells it.
PyObject* model_segmenter_type = nullptr;

}  // namespace

PyObject* model_words(PyObject*, PyObject* args) {
  PyObject* capsule;
  PyObject* segmenter;
  PyObject* text;
  if (!PyArg_ParseTuple(args, "OOU:model_words", &capsule, &segmenter, &text)) return nullptr;
  const OpenModel* model = model_of(capsule);
  if (model == nullptr) return nullptr;
  std::vector<std::pair<int32_t, int32_t>> spans;
  if (model_spans(*model, segmenter, text, spans) < 0) return nullptr;
  Ref words = Ref::steal(PyList_New(static_cast<Py_ssize_t>(spans.size())));
  if (!words) return nullptr;
  for (size_t i = 0; i < spans.size(); ++i) {
    PyObject* word = PyUnicode_Substring(text, spans[i].first, spans[i].second);
    if (word == nullptr) return nullptr;
    PyList_SET_ITEM(words.get(), static_cast<Py_ssize_t>(i), word);
  }
  return words.release();
}

PyObject* set_model_segmenter(PyObject*, PyObject* type) {
  if (!PyType_Check(type) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type), &KavroType)) {
    PyErr_SetString(PyExc_TypeError, "the type of the segmenters with a model must subclass Kavro");
    return nullptr;
  }
  // The type before is let go once the new one is in place.
  Ref before = Ref::steal(model_segmenter_type);
  model_segmenter_type = Ref::borrow(type).release();
  Py_RETURN_NONE;
}

int segment_by_model(PyObject* segmenter, PyObject* text, PyObject* words,
                     std::vector<WordSpan>* spans) {
  if (model_segmenter_type == nullptr ||
      !PyObject_TypeCheck(segmenter, reinterpret_cast<PyTypeObject*>(model_segmenter_type))) {
    return 0;
  }
  // Python code may run in these lookups (a subclass's property): the
  // model and its capsule are held before anything of the segmenter is.
  Ref model = Ref::steal(PyObject_GetAttrString(segmenter, "model"));
  if (!model) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
    // One given no model yet: the default mode's words.
    PyErr_Clear();
    return 0;
  }
  Ref capsule = Ref::steal(PyObject_GetAttrString(model.get(), "_model"));
  if (!capsule || !PyCapsule_IsValid(capsule.get(), kModelCapsule)) {
    if (capsule || PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "a segmenter's model must be a kavro.model.Model, not %.200s",
                   Py_TYPE(model.get())->tp_name);
    }
    return -1;
  }
  const OpenModel* open = model_of(capsule.get());
  std::vector<std::pair<int32_t, int32_t>> found;
  if (model_spans(*open, segmenter, text, found) < 0) return -1;
  if (spans != nullptr) spans->reserve(spans->size() + found.size());
  for (const auto& span : found) {
    Ref word = Ref::steal(PyUnicode_Substring(text, span.first, span.second));
    if (!word || PyList_Append(words, word.get()) < 0) return -1;
    if (spans != nullptr) spans->push_back({span.first, span.second});
  }
  return 1;
}

}  // namespace cytext
}  // namespace kavro
