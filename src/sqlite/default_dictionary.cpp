/*
 * Probes two places in order for a language's default dictionary and returns either its path or an
 * error that tells how to get one. default_dictionary looks beside the directory it is given,
 * which extension_directory can supply, and then in the user's data directory. A candidate needs
 * only to be a regular file; its contents are not read here.
 */
#include "sqlite/default_dictionary.h"

#include <algorithm>
#include <cstdlib>

#include "core/platform.h"
#include "sqlite/file_reads.h"

namespace kavro {
namespace sqlite {

namespace {

// An object of this file, whose address dladdr knows the file by.
const char anchor = 0;

bool regular_file(const std::string& path) {
  struct stat st;
  return platform::path_status(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where the package builds the default dictionaries: $XDG_DATA_HOME/kavro
// (~/.local/share/kavro when it is unset or empty).
std::string data_directory() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] != '\0') return std::string(data) + "/kavro";
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.local/share/kavro";
}

}  // namespace

std::string extension_directory() {
  std::string file;
  if (!platform::loaded_file_of(&anchor, &file)) return std::string();
  const std::string absolute = absolute_path(file);
  // For a file directly in the root, max keeps the single slash instead of an empty string.
  return absolute.substr(0, std::max<size_t>(1, absolute.rfind('/')));
}

DefaultDictionary default_dictionary(const std::string& lang,
                                     const std::string& extension_directory) {
  DefaultDictionary found;
  const std::string name = lang + ".dict";
  std::string packaged;
  if (!extension_directory.empty()) {
    // The ".." is folded in the text of the path: "/s/kavro" with zh-hans gives
    // "/s/kavro_dict/zh-hans.dict".
    packaged = absolute_path(extension_directory + "/../kavro_dict/" + name);
    if (regular_file(packaged)) {
      found.path = packaged;
      return found;
    }
  }
  const std::string built = data_directory() + "/" + name;
  if (regular_file(built)) {
    found.path = built;
    return found;
  }
  // packaged is still empty when no extension directory was given, so the message then describes
  // that place in words.
  found.error = "kavro: no default dictionary for " + lang + ": neither the data package's (" +
                (packaged.empty() ? std::string("kavro_dict beside the package kavro") : packaged) +
                ") nor the one built on this machine (" + built +
                "); install the data wheel kavro-dict beside kavro (pip install "
                "kavro_dict-*.whl), or build it with: python3 -m kavro.dictionary build --lang " +
                lang + ", then its index with: python3 -m kavro.compiled --lang " + lang;
  return found;
}

}  // namespace sqlite
}  // namespace kavro
