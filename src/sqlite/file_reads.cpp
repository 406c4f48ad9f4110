/*
 * Supplies the file work behind the stamps: a digest that fails if the file changes while it is
 * read, and paths normalized as text, without resolving symbolic links.
 */
#include "sqlite/file_reads.h"

#include <vector>

namespace kavro {
namespace sqlite {

std::string hex(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

bool digest_file(const std::string& path, Sha256* digest, struct stat* status) {
  struct stat st;
  if (platform::path_status(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // O_NONBLOCK keeps open from waiting for a writer, should a pipe have taken the file's place
  // since the check above.
  const int fd = open(path.c_str(), platform::open_flags(O_RDONLY | O_NONBLOCK));
  if (fd < 0) return false;
  struct stat before, after;
  bool whole = platform::file_status(fd, &before) == 0 && S_ISREG(before.st_mode);
  std::vector<unsigned char> buffer(1 << 20);
  while (whole) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    // An interrupted read is tried again. A result of 0 is the end of the file and leaves whole
    // true; an error clears it.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) whole = false;
    if (got <= 0) break;
    digest->update(buffer.data(), static_cast<size_t>(got));
  }
  whole = whole && platform::file_status(fd, &after) == 0;
  close(fd);
  if (!whole || before.st_size != after.st_size ||
      platform::modification_ns(before) != platform::modification_ns(after)) {
    return false;
  }
  *status = after;
  return true;
}

std::string absolute_path(const std::string& path) {
  std::string whole = path;
  if (path.empty() || path[0] != '/') {
    std::string directory;
    if (platform::current_directory(&directory)) whole = directory + "/" + path;
  }
  // os.path.normpath: no empty or "." names, ".." takes the name before.
  std::vector<std::string> names;
  // For example "/a/./b//../c" collects a and b, drops b at "..", then adds c, giving "/a/c". A
  // ".." with no name before it is ignored.
  size_t at = 0;
  while (at <= whole.size()) {
    size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string name = whole.substr(at, end - at);
    if (name == "..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    at = end + 1;
  }
  // Exactly two leading slashes are kept: "//a" stays "//a", while "///a" becomes "/a".
  std::string out = whole.compare(0, 2, "//") == 0 && whole.compare(0, 3, "///") != 0 ? "/" : "";
  for (const std::string& name : names) out += "/" + name;
  return out.empty() ? "/" : out;
}

}  // namespace sqlite
}  // namespace kavro
