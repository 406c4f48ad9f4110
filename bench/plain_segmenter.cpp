// plain_segmenter: the "max" cut of kavro written as a plain C++17 program,
// with no Python at all, as a yardstick for the extension's throughput.
//
//   plain_segmenter [--repeat N] [--output FILE] DICT TEXT...
//
// DICT holds "word frequency" lines (UTF-8).  Every TEXT is read whole, split
// into lines the way Python's universal-newline reader does (CR LF and a lone
// CR become LF), and decoded into code points before the clock starts.  The
// timed part is the segmentation of all lines, done N times; the best run is
// reported.  With --output, the words of every input line are written as one
// output line, separated by single spaces (words never hold white space), so
// that the result can be compared with " ".join(seg.cut(line, "max")).
//
// Figures go to standard output as "name value" lines.

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "plain_segmenter: %s\n", msg.c_str());
  std::exit(1);
}

// White space as Python's str.isspace() (and so re's \s and str.strip())
// counts it: the characters of bidirectional class WS, B or S and the
// characters of category Zs.
inline bool is_space(u32 c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  if (c < 0x85) return false;
  switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

// Block separators: the six ASCII marks and all white space.
inline bool is_mark(u32 c) {
  return c == ',' || c == ';' || c == ':' || c == '.' || c == '?' || c == '!';
}
inline bool is_separator(u32 c) { return is_mark(c) || is_space(c); }

inline bool is_ideograph(u32 c) { return c >= 0x4E00 && c <= 0x9FD5; }

std::string read_file(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) die(std::string("cannot open ") + path + ": " + std::strerror(errno));
  std::string data;
  char buf[1 << 16];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
  if (std::ferror(f)) die(std::string("cannot read ") + path);
  std::fclose(f);
  return data;
}

// Strict UTF-8 decoding (no overlong forms, no surrogates, nothing above
// U+10FFFF), appending to out.  A leading byte-order mark is kept.
void decode_utf8(const std::string& s, const char* what, std::vector<u32>& out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    u32 b = p[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int len;
    u32 c, min;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      c = b & 0x1F;
      min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      c = b & 0x0F;
      min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      c = b & 0x07;
      min = 0x10000;
    } else
      die(std::string(what) + ": invalid UTF-8 at byte " + std::to_string(i));
    if (i + len > n) die(std::string(what) + ": truncated UTF-8 at byte " + std::to_string(i));
    for (int k = 1; k < len; ++k) {
      u32 cb = p[i + k];
      if ((cb & 0xC0) != 0x80)
        die(std::string(what) + ": invalid UTF-8 at byte " + std::to_string(i));
      c = (c << 6) | (cb & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      die(std::string(what) + ": invalid UTF-8 at byte " + std::to_string(i));
    out.push_back(c);
    i += len;
  }
}

void encode_utf8(u32 c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Universal-newline translation in place: CR LF and a lone CR become LF.
// Appends the start offset of every line to starts; a final line without a
// line end counts as a line too.  Returns the new length.
std::size_t split_lines(std::vector<u32>& t, std::size_t from, std::vector<std::size_t>& starts) {
  std::size_t w = from;
  std::size_t line_start = from;
  for (std::size_t r = from; r < t.size(); ++r) {
    u32 c = t[r];
    if (c == '\r') {
      if (r + 1 < t.size() && t[r + 1] == '\n') ++r;
      c = '\n';
    }
    t[w++] = c;
    if (c == '\n') {
      starts.push_back(line_start);
      line_start = w;
    }
  }
  if (w > line_start) starts.push_back(line_start);
  t.resize(w);
  return w;
}

// The dictionary as it is loaded: a trie over code points whose every node
// is a key of the mapping (the key set is closed under prefixes).  Nodes are
// numbered in creation order; edges live in one open-addressing hash table
// keyed by (parent node, code point).  Lookup speed does not matter here:
// WordTable below is what the segmenter reads.
class Dictionary {
 public:
  static constexpr u32 kRoot = 0;

  Dictionary() {
    value_.push_back(0);  // the root, the empty string: no key
    slots_.assign(1u << 16, Edge{kFree, 0});
    shift_ = 64 - 16;
  }

  std::int32_t total_count() const { return total_count_; }
  std::int32_t vocab_size() const { return vocab_size_; }
  std::int32_t max_token_length() const { return max_token_length_; }
  std::size_t keys() const { return value_.size() - 1; }

  void load(const char* path) {
    const std::string data = read_file(path);
    std::vector<u32> text;
    decode_utf8(data, path, text);
    std::vector<std::size_t> starts;
    split_lines(text, 0, starts);
    for (std::size_t li = 0; li < starts.size(); ++li) {
      std::size_t b = starts[li];
      std::size_t e = li + 1 < starts.size() ? starts[li + 1] : text.size();
      while (b < e && is_space(text[b])) ++b;
      while (e > b && is_space(text[e - 1])) --e;
      // Fields at every single U+0020: field 1 is the word, field 2 the
      // frequency, later fields are ignored.
      std::size_t sp1 = b;
      while (sp1 < e && text[sp1] != ' ') ++sp1;
      if (sp1 == e)
        die(std::string(path) + ": line " + std::to_string(li + 1) + " has fewer than two fields");
      std::size_t sp2 = sp1 + 1;
      while (sp2 < e && text[sp2] != ' ') ++sp2;
      const std::int32_t freq = parse_int32(text.data() + sp1 + 1, text.data() + sp2, path, li + 1);
      add(text.data() + b, sp1 - b, freq);
    }
  }

  struct EdgeView {
    u32 parent;
    u32 cp;
    u32 child;
  };

  // The children of every node, grouped by parent: the children of node p
  // are edges[first[p] .. first[p + 1]).
  void children(std::vector<std::size_t>& first, std::vector<EdgeView>& edges) const {
    first.assign(value_.size() + 1, 0);
    for (const Edge& e : slots_)
      if (e.key != kFree) ++first[(e.key >> 21) + 1];
    for (std::size_t p = 1; p < first.size(); ++p) first[p] += first[p - 1];
    std::vector<std::size_t> fill(first.begin(), first.end() - 1);
    edges.resize(used_);
    for (const Edge& e : slots_) {
      if (e.key == kFree) continue;
      const u32 parent = static_cast<u32>(e.key >> 21);
      edges[fill[parent]++] = EdgeView{parent, static_cast<u32>(e.key & 0x1FFFFF), e.node};
    }
  }

  std::int32_t value(u32 node) const { return value_[node]; }
  std::size_t nodes() const { return value_.size(); }

 private:
  static constexpr u64 kFree = ~0ull;

  struct Edge {
    u64 key;  // (parent << 21) | code point, or kFree
    u32 node;
  };

  static std::int32_t parse_int32(const u32* b, const u32* e, const char* path, std::size_t line) {
    // Python's int() of a str, for the plain forms: surrounding white
    // space, an optional sign, ASCII digits with single underscores
    // between them.
    const std::string where = std::string(path) + ": line " + std::to_string(line);
    while (b < e && is_space(*b)) ++b;
    while (e > b && is_space(e[-1])) --e;
    bool neg = false;
    if (b < e && (*b == '+' || *b == '-')) {
      neg = *b == '-';
      ++b;
    }
    if (b == e) die(where + ": frequency is not an integer");
    long long v = 0;
    bool last_digit = false;
    for (const u32* p = b; p < e; ++p) {
      if (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > 2147483648LL) die(where + ": frequency out of 32-bit range");
        last_digit = true;
      } else if (*p == '_' && last_digit && p + 1 < e) {
        last_digit = false;
      } else {
        die(where + ": frequency is not an integer");
      }
    }
    if (!last_digit) die(where + ": frequency is not an integer");
    if (neg) v = -v;
    if (v > 2147483647LL || v < -2147483648LL) die(where + ": frequency out of 32-bit range");
    return static_cast<std::int32_t>(v);
  }

  void add(const u32* w, std::size_t n, std::int32_t freq) {
    vocab_size_ = static_cast<std::int32_t>(static_cast<u32>(vocab_size_) + 1u);
    total_count_ =
        static_cast<std::int32_t>(static_cast<u32>(total_count_) + static_cast<u32>(freq));
    if (static_cast<long long>(n) > max_token_length_)
      max_token_length_ = static_cast<std::int32_t>(n);
    // Every proper prefix becomes a key with 0 unless it is one already;
    // the word itself takes this line's frequency (a later line wins).
    u32 node = kRoot;
    for (std::size_t i = 0; i < n; ++i) node = add_child(node, w[i]);
    if (node != kRoot) value_[node] = freq;
  }

  u32 add_child(u32 node, u32 cp) {
    const u64 key = (static_cast<u64>(node) << 21) | cp;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = (key * 0x9E3779B97F4A7C15ull) >> shift_;
    for (;;) {
      Edge& s = slots_[i];
      if (s.key == key) return s.node;
      if (s.key == kFree) break;
      i = (i + 1) & mask;
    }
    value_.push_back(0);
    const u32 fresh = static_cast<u32>(value_.size() - 1);
    slots_[i] = Edge{key, fresh};
    if (++used_ * 2 > slots_.size()) grow();
    return fresh;
  }

  void grow() {
    std::vector<Edge> old;
    old.swap(slots_);
    slots_.assign(old.size() * 2, Edge{kFree, 0});
    --shift_;
    const std::size_t mask = slots_.size() - 1;
    for (const Edge& s : old) {
      if (s.key == kFree) continue;
      std::size_t i = (s.key * 0x9E3779B97F4A7C15ull) >> shift_;
      while (slots_[i].key != kFree) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Edge> slots_;
  unsigned shift_;
  std::size_t used_ = 0;
  std::vector<std::int32_t> value_;
  std::int32_t vocab_size_ = 0;
  std::int32_t total_count_ = 0;
  std::int32_t max_token_length_ = 0;
};

// The read-only form that the segmenter walks: a trie in which the children
// of each node form a small open-addressing table of their own, laid out
// breadth first in one array, so that the children of a frequent character
// stay together in cache.  A child's record holds its code point, where its
// own children's table lies, and its precomputed score term ln F(w) - L
// (F(w) the value when above 1, else 1; L the log total in single
// precision).  For fragments of two or more code points the term is -inf
// when the value is 0, so that such a fragment never wins, and a negative
// value sets the stop flag that ends the scan.  Keys of one code point, where
// every scan starts, sit in a direct table (outside the Basic Multilingual
// Plane, in a table of the root like any other node's).
class WordTable {
 public:
  struct Rec {
    u32 cp;    // kEmpty in a free slot
    u32 mask;  // size of the children's table minus 1
    u32 off;   // start of the children's table, or kLeaf
    u32 stop;  // 1: the value is negative, the scan ends here
    double weight;
  };

  explicit WordTable(const Dictionary& d) {
    if (d.total_count() <= 0) return;  // log of the total is undefined
    usable_ = true;
    const float log_total = static_cast<float>(std::log(static_cast<double>(d.total_count())));
    const double lt = static_cast<double>(log_total);
    absent_ = Rec{kEmpty, 0, kLeaf, 0, 0.0 - lt};

    std::vector<std::size_t> first;
    std::vector<Dictionary::EdgeView> edges;
    d.children(first, edges);

    root_bmp_.assign(0x10000, absent_);
    root_ext_ = Rec{kEmpty, 0, kLeaf, 0, 0.0};
    recs_.reserve(d.nodes() * 2);

    // Breadth-first: place a node's children's table, then visit them.
    // where[n] locates node n's own record: in root_bmp_ (tag bit set)
    // or in recs_.
    constexpr std::size_t kInBmp = std::size_t(1) << 62;
    constexpr std::size_t kIsExt = std::size_t(1) << 61;
    std::vector<std::size_t> where(d.nodes(), 0);
    std::vector<u32> queue;
    queue.reserve(d.nodes());

    // The root: BMP children directly, the others in root_ext_'s table.
    std::vector<Dictionary::EdgeView> ext;
    for (std::size_t k = first[Dictionary::kRoot]; k < first[Dictionary::kRoot + 1]; ++k) {
      const Dictionary::EdgeView& e = edges[k];
      const double w = term(d.value(e.child), lt);
      if (e.cp < 0x10000) {
        root_bmp_[e.cp] = Rec{e.cp, 0, kLeaf, 0, w};
        where[e.child] = kInBmp | e.cp;
      } else {
        ext.push_back(e);
      }
      queue.push_back(e.child);
    }
    if (!ext.empty()) {
      place(ext, d, lt, true, root_ext_, where);
      for (const auto& e : ext) where[e.child] |= kIsExt;
    }
    for (std::size_t qi = 0; qi < queue.size(); ++qi) {
      const u32 n = queue[qi];
      if (first[n] == first[n + 1]) continue;
      std::vector<Dictionary::EdgeView> kids(edges.begin() + first[n],
                                             edges.begin() + first[n + 1]);
      Rec scratch{};
      place(kids, d, lt, false, scratch, where);
      const std::size_t w = where[n];
      Rec& self = (w & kInBmp) ? root_bmp_[w & 0xFFFF] : recs_[w & ~kIsExt];
      self.mask = scratch.mask;
      self.off = scratch.off;
      for (const auto& e : kids) queue.push_back(e.child);
    }
  }

  bool usable() const { return usable_; }

  // The record of the key of one code point (absent_ when it is none).
  inline const Rec* first(u32 cp) const {
    if (cp < 0x10000) return &root_bmp_[cp];
    const Rec* r = find(root_ext_, cp);
    return r ? r : &absent_;
  }

  // The child of r for code point cp, or null.
  inline const Rec* find(const Rec& r, u32 cp) const {
    if (r.off == kLeaf) return nullptr;
    const Rec* table = recs_.data() + r.off;
    u32 i = hash(cp) & r.mask;
    for (u32 probes = 0; probes <= r.mask; ++probes) {
      const Rec* s = table + i;
      if (s->cp == cp) return s;
      if (s->cp == kEmpty) return nullptr;
      i = (i + 1) & r.mask;
    }
    return nullptr;
  }

  std::size_t records() const { return recs_.size(); }

 private:
  static constexpr u32 kEmpty = ~0u;
  static constexpr u32 kLeaf = ~0u;

  static inline u32 hash(u32 cp) {
    u32 x = cp * 0x9E3779B1u;
    return x ^ (x >> 15);
  }

  static double term(std::int32_t v, double lt) {
    return (v > 1 ? std::log(static_cast<double>(v)) : 0.0) - lt;
  }

  // Lays out one node's children as a table at the end of recs_ and
  // stores its place in owner.mask / owner.off.
  void place(const std::vector<Dictionary::EdgeView>& kids, const Dictionary& d, double lt,
             bool one_code_point, Rec& owner, std::vector<std::size_t>& where) {
    u32 size = 1;
    while (size < kids.size() + (kids.size() + 1) / 2) size *= 2;  // load at most 2/3
    const std::size_t off = recs_.size();
    recs_.resize(off + size, Rec{kEmpty, 0, kLeaf, 0, 0.0});
    for (const auto& e : kids) {
      const std::int32_t v = d.value(e.child);
      Rec r{e.cp, 0, kLeaf, 0, term(v, lt)};
      if (!one_code_point) {
        if (v <= 0) r.weight = -HUGE_VAL;
        r.stop = v < 0 ? 1 : 0;
      }
      u32 i = hash(e.cp) & (size - 1);
      while (recs_[off + i].cp != kEmpty) i = (i + 1) & (size - 1);
      recs_[off + i] = r;
      where[e.child] = off + i;
    }
    owner.mask = size - 1;
    owner.off = static_cast<u32>(off);
  }

  bool usable_ = false;
  Rec absent_{};
  Rec root_ext_{};
  std::vector<Rec> root_bmp_;
  std::vector<Rec> recs_;
};

struct Span {
  u32 begin;
  u32 end;  // exclusive
};

class Segmenter {
 public:
  explicit Segmenter(const WordTable& t) : table_(t) {}

  void reserve(std::size_t longest_line) {
    score_.resize(longest_line + 1);
    next_.resize(longest_line + 1);
  }

  // Appends the words of line t[0, n), which starts at offset base of the
  // whole text.
  void cut_line(const u32* t, std::size_t n, u32 base, Span*& out) {
    std::size_t i = 0;
    while (i < n) {
      const u32 c = t[i];
      if (is_separator(c)) {
        if (!is_space(c)) *out++ = Span{base + static_cast<u32>(i), base + static_cast<u32>(i + 1)};
        ++i;
        continue;
      }
      std::size_t j = i;
      bool ideograph = false;
      while (j < n && !is_separator(t[j])) {
        ideograph |= is_ideograph(t[j]);
        ++j;
      }
      if (ideograph) {
        cut_block(t + i, j - i, base + static_cast<u32>(i), out);
      } else {
        *out++ = Span{base + static_cast<u32>(i), base + static_cast<u32>(j)};
      }
      i = j;
    }
  }

 private:
  // Best route through the word graph of block t[0, n), found from the end
  // backwards; the graph is walked in the table as it is scored, not stored.
  void cut_block(const u32* t, std::size_t n, u32 base, Span*& out) {
    if (!table_.usable()) die("ValueError: math domain error (total_count is not positive)");
    double* score = score_.data();
    u32* next = next_.data();
    score[n] = 0.0;
    for (std::size_t idx = n; idx-- > 0;) {
      const WordTable::Rec* r = table_.first(t[idx]);
      // The single code point is always a candidate.
      double best = r->weight + score[idx + 1];
      std::size_t best_end = idx;
      for (std::size_t x = idx + 1; x < n; ++x) {
        r = table_.find(*r, t[x]);
        if (r == nullptr || r->stop) break;
        const double s = r->weight + score[x + 1];
        // Later (longer) candidates win ties.
        if (s >= best) {
          best = s;
          best_end = x;
        }
      }
      score[idx] = best;
      next[idx] = static_cast<u32>(best_end);
    }
    for (std::size_t idx = 0; idx < n;) {
      const std::size_t e = next[idx] + 1;
      *out++ = Span{base + static_cast<u32>(idx), base + static_cast<u32>(e)};
      idx = e;
    }
  }

  const WordTable& table_;
  std::vector<double> score_;
  std::vector<u32> next_;
};

void usage() {
  std::fprintf(stderr, "usage: plain_segmenter [--repeat N] [--output FILE] DICT TEXT...\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  const char* output = nullptr;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
      if (repeat < 1) usage();
    } else if (std::strcmp(argv[i], "--output") == 0 && i + 1 < argc) {
      output = argv[++i];
    } else if (argv[i][0] == '-' && argv[i][1] == '-') {
      usage();
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() < 2) usage();

  using clock = std::chrono::steady_clock;

  auto t0 = clock::now();
  Dictionary dict;
  dict.load(positional[0]);
  const WordTable table(dict);
  const double load_seconds = std::chrono::duration<double>(clock::now() - t0).count();

  std::vector<u32> text;
  std::vector<std::size_t> starts;
  for (std::size_t f = 1; f < positional.size(); ++f) {
    const std::string data = read_file(positional[f]);
    const std::size_t from = text.size();
    decode_utf8(data, positional[f], text);
    split_lines(text, from, starts);
  }
  if (text.size() >= 0xFFFFFFFFu) die("text too long");
  std::size_t longest = 0;
  for (std::size_t li = 0; li < starts.size(); ++li) {
    const std::size_t e = li + 1 < starts.size() ? starts[li + 1] : text.size();
    if (e - starts[li] > longest) longest = e - starts[li];
  }

  Segmenter seg(table);
  seg.reserve(longest);
  // Room for the worst case, one word per code point, so that no word
  // allocates.
  std::vector<Span> words(text.size() + 1);
  std::vector<std::size_t> line_end(starts.size());  // words of line li end at line_end[li]
  std::size_t word_count = 0;

  double best = 0.0, total = 0.0;
  for (int r = 0; r < repeat; ++r) {
    Span* out = words.data();
    auto a = clock::now();
    for (std::size_t li = 0; li < starts.size(); ++li) {
      const std::size_t b = starts[li];
      const std::size_t e = li + 1 < starts.size() ? starts[li + 1] : text.size();
      seg.cut_line(text.data() + b, e - b, static_cast<u32>(b), out);
      line_end[li] = static_cast<std::size_t>(out - words.data());
    }
    const double s = std::chrono::duration<double>(clock::now() - a).count();
    word_count = static_cast<std::size_t>(out - words.data());
    total += s;
    if (r == 0 || s < best) best = s;
  }

  if (output) {
    std::string out;
    out.reserve(text.size() * 3 + starts.size());
    std::size_t w = 0;
    for (std::size_t li = 0; li < starts.size(); ++li) {
      bool first = true;
      for (; w < line_end[li]; ++w) {
        if (!first) out.push_back(' ');
        first = false;
        for (u32 k = words[w].begin; k < words[w].end; ++k) encode_utf8(text[k], out);
      }
      out.push_back('\n');
    }
    std::FILE* f = std::fopen(output, "wb");
    if (!f) die(std::string("cannot write ") + output);
    if (std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0)
      die(std::string("cannot write ") + output);
  }

  std::printf("dict_keys %zu\n", dict.keys());
  std::printf("vocab_size %d\n", dict.vocab_size());
  std::printf("total_count %d\n", dict.total_count());
  std::printf("max_token_length %d\n", dict.max_token_length());
  std::printf("load_seconds %.6f\n", load_seconds);
  std::printf("lines %zu\n", starts.size());
  std::printf("code_points %zu\n", text.size());
  std::printf("words %zu\n", word_count);
  std::printf("repeat %d\n", repeat);
  std::printf("seconds_best %.6f\n", best);
  std::printf("seconds_mean %.6f\n", total / repeat);
  std::printf("code_points_per_second %.0f\n", best > 0 ? text.size() / best : 0.0);
  return 0;
}
