// The loadable SQLite extension: the FTS5 tokenizer "kavro", read off a
// dictionary's compiled index, mapped. Built on the core alone (no
// interpreter): the C API of sqlite3ext.h, FTS5's tokenizer API version 2
// as SQLite 3.20 gives it (fts5_api obtained with SELECT fts5(?1) and
// sqlite3_bind_pointer).
//
//   CREATE VIRTUAL TABLE d USING fts5(body, tokenize='kavro');
//   ... tokenize="kavro lang zh-hant"
//   ... tokenize="kavro dictionary /path/my.dict user /path/a.txt mode max"
//
// Arguments, in pairs: lang (zh-hans, the default, or zh-hant: the default
// dictionary, found as kavro.default_dictionary finds it: the data package
// kavro-dict's, kavro_dict/LANG.dict beside the package kavro that holds
// this file, with the index it ships, else the one built in
// $XDG_DATA_HOME/kavro, by default ~/.local/share/kavro: see
// default_dictionary.h), dictionary (a dictionary file, in
// place of the language's), user (a user dictionary on top of it; more than
// once for more) and mode (search, the default: documents also get their
// words' inner words, colocated; max: the words alone). Where no compiled
// index of the dictionaries is built, or the one there is refused, the
// CREATE fails; FTS5 says only "error in tokenizer constructor", so the
// reason, with the package's command that builds the index, is kept for
// SELECT kavro_fts5_error() and logged through sqlite3_log.
#include <sqlite3ext.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "sqlite/compiled_index.h"
#include "sqlite/default_dictionary.h"
#include "sqlite/text_tokens.h"

SQLITE_EXTENSION_INIT1

namespace kavro {
namespace sqlite {

namespace {

// What one connection's registration holds: the reason the last tokenizer
// was refused, and the directory of this extension's file (where the data
// package's dictionaries are looked for beside it), taken when it loaded.
struct Registration {
  std::string error;
  std::string extension_directory;
};

struct Tokenizer {
  OwnedIndex index;
  int32_t total_count;
  bool inner_words;
  TextTokens tokens;
  bool busy = false;  // tokens' scratch in use

  Tokenizer(OwnedIndex owned, int32_t total, bool inner)
      : index(std::move(owned)),
        total_count(total),
        inner_words(inner),
        tokens(*index, total, inner) {}
};

struct Options {
  std::string lang = "zh-hans";
  std::string dictionary;
  std::vector<std::string> users;
  bool inner_words = true;
};

// Returns an empty string, or what is wrong with the arguments.
std::string parse_options(const char** args, int n, Options* options) {
  if (n % 2 != 0) return "kavro: the tokenizer's arguments go in pairs (name value)";
  for (int i = 0; i < n; i += 2) {
    const std::string name = args[i], value = args[i + 1];
    if (name == "lang") {
      if (value != "zh-hans" && value != "zh-hant") {
        return "kavro: no default dictionary for language '" + value +
               "' (languages: zh-hans, zh-hant)";
      }
      options->lang = value;
    } else if (name == "dictionary") {
      options->dictionary = value;
    } else if (name == "user") {
      options->users.push_back(value);
    } else if (name == "mode") {
      if (value != "search" && value != "max") {
        return "kavro: no mode '" + value + "' (modes: search, max)";
      }
      options->inner_words = value == "search";
    } else {
      return "kavro: no tokenizer argument '" + name +
             "' (arguments: lang, dictionary, user, mode)";
    }
  }
  return std::string();
}

int refuse(Registration* registration, const std::string& error) {
  registration->error = error;
  sqlite3_log(SQLITE_ERROR, "%s", error.c_str());
  return SQLITE_ERROR;
}

int create(void* context, const char** args, int n, Fts5Tokenizer** out) {
  auto* registration = static_cast<Registration*>(context);
  *out = nullptr;
  try {
    Options options;
    const std::string wrong = parse_options(args, n, &options);
    if (!wrong.empty()) return refuse(registration, wrong);
    std::string dictionary = options.dictionary;
    if (dictionary.empty()) {
      DefaultDictionary found = default_dictionary(options.lang, registration->extension_directory);
      if (found.path.empty()) return refuse(registration, found.error);
      dictionary = found.path;
    }
    CompiledIndex found = find_compiled_index(dictionary, options.users);
    if (!found.index) return refuse(registration, found.error);
    if (found.total_count <= 0) {
      return refuse(registration, "kavro: the dictionary " + dictionary + " has no positive total");
    }
    auto* tokenizer = new Tokenizer(std::move(found.index), found.total_count, options.inner_words);
    registration->error.clear();
    *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer);
    return SQLITE_OK;
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
}

void destroy(Fts5Tokenizer* tokenizer) { delete reinterpret_cast<Tokenizer*>(tokenizer); }

struct Call {
  void* context;
  int (*token)(void*, int, const char*, int, int, int);
};

int to_fts5(void* context, const Token& token) {
  const Call* call = static_cast<const Call*>(context);
  return call->token(call->context, token.colocated ? FTS5_TOKEN_COLOCATED : 0, token.text,
                     token.size, token.start, token.end);
}

int tokenize(Fts5Tokenizer* object, void* context, int flags, const char* text, int size,
             int (*token)(void*, int, const char*, int, int, int)) {
  auto* tokenizer = reinterpret_cast<Tokenizer*>(object);
  // A query's words are the default mode's alone, so that phrases hold;
  // documents (and their tokens asked again for highlight() and snippet())
  // get the inner words too.
  const bool document = (flags & FTS5_TOKENIZE_QUERY) == 0;
  Call call{context, token};
  try {
    if (tokenizer->busy) {
      // Asked again from inside a call (a token callback that tokenizes):
      // scratch of its own.
      TextTokens own(*tokenizer->index, tokenizer->total_count, tokenizer->inner_words);
      return own.tokenize(text, size, document, to_fts5, &call);
    }
    tokenizer->busy = true;
    struct Done {
      bool& busy;
      ~Done() { busy = false; }
    } done{tokenizer->busy};
    return tokenizer->tokens.tokenize(text, size, document, to_fts5, &call);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
}

void last_error(sqlite3_context* context, int, sqlite3_value**) {
  const auto* registration = static_cast<const Registration*>(sqlite3_user_data(context));
  if (registration->error.empty()) {
    sqlite3_result_null(context);
  } else {
    sqlite3_result_text(context, registration->error.c_str(),
                        static_cast<int>(registration->error.size()), SQLITE_TRANSIENT);
  }
}

void drop_registration(void* registration) { delete static_cast<Registration*>(registration); }

// FTS5's API of the connection, or null where it has none.
fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  sqlite3_bind_pointer(statement, 1, reinterpret_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(statement);
  sqlite3_finalize(statement);
  return api;
}

}  // namespace

int init(sqlite3* db, char** error, const sqlite3_api_routines* routines) {
  SQLITE_EXTENSION_INIT2(routines);
  if (sqlite3_libversion_number() < 3020000) {
    *error = sqlite3_mprintf("kavro: the FTS5 tokenizer needs SQLite 3.20 or later");
    return SQLITE_ERROR;
  }
  fts5_api* api = fts5_of(db);
  if (api == nullptr || api->iVersion < 2) {
    *error = sqlite3_mprintf("kavro: this SQLite has no FTS5 (of API version 2 or later)");
    return SQLITE_ERROR;
  }
  Registration* registration = nullptr;
  try {
    registration = new Registration;
    registration->extension_directory = extension_directory();
  } catch (const std::bad_alloc&) {
    delete registration;
    return SQLITE_NOMEM;
  }
  fts5_tokenizer methods{create, destroy, tokenize};
  // The function is made first, with no destructor: the tokenizer's owns
  // the registration, and both go with the connection.
  int rc = sqlite3_create_function_v2(db, "kavro_fts5_error", 0, SQLITE_UTF8, registration,
                                      last_error, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    rc = api->xCreateTokenizer(api, "kavro", registration, &methods, drop_registration);
    if (rc != SQLITE_OK) {
      sqlite3_create_function_v2(db, "kavro_fts5_error", 0, SQLITE_UTF8, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
    }
  }
  if (rc != SQLITE_OK) {
    delete registration;
    *error = sqlite3_mprintf("kavro: cannot register the FTS5 tokenizer (%s)", sqlite3_errstr(rc));
  }
  return rc;
}

}  // namespace sqlite
}  // namespace kavro

// The entry points: SQLite's default name for this file
// (libkavro_fts5.so: sqlite3_kavrofts_init) and the generic one.
extern "C" {
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
    int sqlite3_kavrofts_init(sqlite3* db, char** error, const sqlite3_api_routines* routines) {
  return kavro::sqlite::init(db, error, routines);
}
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
    int sqlite3_extension_init(sqlite3* db, char** error, const sqlite3_api_routines* routines) {
  return kavro::sqlite::init(db, error, routines);
}
}
