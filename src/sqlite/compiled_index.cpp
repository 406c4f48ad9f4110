/*
 * Finds a ready-made index for a dictionary and its user dictionaries and maps it, or returns an
 * error text. find_compiled_index first stamps the sources as they are on disk, then offers that
 * stamp and the first source's owner to one candidate after another, and the first one accepted
 * wins. The order of the sources matters: both the stamp and the name of the cache file depend on
 * it.
 */
#include "sqlite/compiled_index.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/index_file.h"
#include "core/platform.h"
#include "sqlite/file_reads.h"
#include "sqlite/sha256.h"
#include "sqlite/shipped_index.h"
#include "sqlite/source_stamp.h"

namespace kavro {
namespace sqlite {

namespace {

constexpr char kSuffix[] = ".kvx";

// Least significant byte first, whatever the machine's own order: v = 0x0102 with bytes = 4
// appends 02 01 00 00.
void put_little_endian(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One source's piece of the stamp: its size, modification time, the
// length of its absolute path, its SHA-256 and the path, read from one
// open file whose size and time are the same before and after the read.
bool source_piece(const std::string& path, std::string& out, long long* owner) {
  struct stat after;
  Sha256 digest;
  if (!digest_file(path, &digest, &after)) return false;
  const std::string name = absolute_path(path);
  unsigned char sum[Sha256::kDigestSize];
  digest.finish(sum);
  put_little_endian(out, static_cast<uint64_t>(after.st_size), 8);
  put_little_endian(out, static_cast<uint64_t>(platform::modification_ns(after)), 8);
  // The path varies in length, so its length goes ahead of it; pieces joined one after another can
  // then be split in only one way.
  put_little_endian(out, name.size(), 4);
  out.append(reinterpret_cast<const char*>(sum), sizeof sum);
  out.append(name);
  if (owner != nullptr) *owner = static_cast<long long>(after.st_uid);
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return platform::path_status(path.c_str(), &st) == 0;
}

// A directory that belongs to an installation, where the package writes
// nothing: one of a Python package, or in site-packages or dist-packages.
bool installed_directory(const std::string& directory) {
  if (exists(directory + "/__init__.py")) return true;
  const std::string wrapped = directory + "/";
  return wrapped.find("/site-packages/") != std::string::npos ||
         wrapped.find("/dist-packages/") != std::string::npos;
}

// A relative XDG_CACHE_HOME is passed over in favour of HOME. An empty result means there is no
// cache place, and compiled_places then leaves it out.
std::string cache_directory() {
  const char* base = std::getenv("XDG_CACHE_HOME");
  if (base != nullptr && base[0] == '/') return std::string(base) + "/kavro";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::string();
  return std::string(home) + "/.cache/kavro";
}

std::string build_command(const std::string& dictionary, const std::vector<std::string>& users) {
  std::string command = "python3 -m kavro.compiled '" + dictionary + "'";
  for (const std::string& user : users) command += " --user '" + user + "'";
  return command;
}

}  // namespace

bool sources_stamp(const std::vector<std::string>& sources, std::string* stamp, long long* owner) {
  // Built apart from *stamp, so that a source that fails leaves the caller's string as it was;
  // *owner may already be set by then.
  std::string out = kStampPrefix;
  for (size_t i = 0; i < sources.size(); ++i) {
    if (!source_piece(sources[i], out, i == 0 ? owner : nullptr)) return false;
  }
  *stamp = out;
  return true;
}

std::vector<std::string> compiled_places(const std::vector<std::string>& sources) {
  std::vector<std::string> places;
  std::vector<std::string> absolute;
  for (const std::string& source : sources) absolute.push_back(absolute_path(source));
  // Needs at least one source; find_compiled_index puts the dictionary itself first.
  const std::string& first = absolute[0];
  // The last slash is at 0 for a file in the root, and max then keeps that slash: "/a.dict" gives
  // "/", while "/d/a.dict" gives "/d".
  const std::string directory = first.substr(0, std::max<size_t>(1, first.rfind('/')));
  // The name beside the dictionary has no room for user dictionaries, so with those only the cache
  // place is left.
  if (sources.size() == 1 && !installed_directory(directory)) places.push_back(first + kSuffix);
  const std::string cache = cache_directory();
  if (!cache.empty()) {
    // The cache name comes from the paths, not the contents: an edited source leads to the same
    // file, and the stamp tells whether that file is still current.
    Sha256 named;
    for (size_t i = 0; i < absolute.size(); ++i) {
      if (i > 0) named.update("", 1);
      named.update(absolute[i].data(), absolute[i].size());
    }
    unsigned char sum[Sha256::kDigestSize];
    named.finish(sum);
    places.push_back(cache + "/" + hex(sum, 16) + kSuffix);
  }
  return places;
}

CompiledIndex find_compiled_index(const std::string& dictionary,
                                  const std::vector<std::string>& users) {
  CompiledIndex found;
  std::vector<std::string> sources{dictionary};
  sources.insert(sources.end(), users.begin(), users.end());
  std::string stamp;
  long long owner = -1;
  if (!sources_stamp(sources, &stamp, &owner)) {
    // A failed stamp does not say which source was at fault, so each is looked at again; if all
    // are regular files by now, the general message below is given.
    for (const std::string& source : sources) {
      struct stat st;
      if (platform::path_status(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        found.error = "kavro: cannot read the dictionary " + source + " (no such regular file)";
        return found;
      }
    }
    found.error = "kavro: cannot read the dictionaries " + dictionary + " whole";
    return found;
  }
  if (users.empty()) {
    int32_t total = 0;
    OwnedIndex index(shipped_index(dictionary, stamp, owner, &total));
    if (index) {
      found.index = std::move(index);
      found.total_count = total;
      return found;
    }
  }
  std::string refused;
  for (const std::string& place : compiled_places(sources)) {
    int32_t total = 0;
    OwnedIndex index(IndexFile::map(place.c_str(), stamp, owner, &total));
    if (index) {
      found.index = std::move(index);
      found.total_count = total;
      return found;
    }
    // Keeps the first place that has a file which was not accepted, while later places are still
    // tried. It decides between the two messages below: an index refused, or none built.
    if (refused.empty() && exists(place)) refused = place;
  }
  const std::string command = build_command(dictionary, users);
  if (!refused.empty()) {
    found.error =
        "kavro: the compiled index " + refused + " is refused (built from another " +
        "version of the dictionary, corrupt, or not trusted); build it anew with: " + command;
  } else {
    found.error =
        "kavro: no compiled index of " + dictionary + " is built yet; build it with: " + command;
  }
  return found;
}

}  // namespace sqlite
}  // namespace kavro
