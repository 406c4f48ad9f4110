#include "sqlite/shipped_index.h"

#include <algorithm>
#include <cstring>

#include "core/index_file.h"
#include "core/platform.h"
#include "sqlite/file_reads.h"
#include "sqlite/source_stamp.h"

namespace kavro {
namespace sqlite {

namespace {

constexpr char kPackagedPrefix[] = "kavro packaged index stamp 1\n";
constexpr size_t kDigestHex = 2 * Sha256::kDigestSize;
// A NOTICE longer than this is none of a data package's.
constexpr size_t kNoticeLimit = 1 << 20;

// The NOTICE's text, read from one open file that is a regular file owned
// by the user or by `owner` and writable by no one else; false otherwise.
bool read_notice(const std::string& path, long long owner, std::string* text) {
  const int fd = open(path.c_str(), platform::open_flags(O_RDONLY | O_NONBLOCK));
  if (fd < 0) return false;
  struct stat st;
  bool good = platform::file_status(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              (static_cast<long long>(st.st_uid) == static_cast<long long>(geteuid()) ||
               static_cast<long long>(st.st_uid) == owner) &&
              (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
              static_cast<size_t>(st.st_size) <= kNoticeLimit;
  char buffer[1 << 16];
  while (good) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) good = false;
    if (got <= 0) break;
    text->append(buffer, static_cast<size_t>(got));
    if (text->size() > kNoticeLimit) good = false;
  }
  close(fd);
  return good;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The SHA-256 that the NOTICE lists for `name` (its lines "HASH  PATH", as
// sha256sum writes them; the last such line of a name counts), or empty.
std::string listed_sum(const std::string& notice, const std::string& name) {
  std::string sum;
  size_t at = 0;
  while (at < notice.size()) {
    size_t end = notice.find('\n', at);
    if (end == std::string::npos) end = notice.size();
    size_t stop = end;
    while (stop > at && (notice[stop - 1] == '\r' || notice[stop - 1] == '\n')) --stop;
    const std::string line = notice.substr(at, stop - at);
    at = end + 1;
    if (line.size() != kDigestHex + 2 + name.size() || line.compare(kDigestHex, 2, "  ") != 0 ||
        line.compare(kDigestHex + 2, std::string::npos, name) != 0) {
      continue;
    }
    bool digits = true;
    for (size_t i = 0; i < kDigestHex; ++i) digits = digits && hex_digit(line[i]);
    if (digits) sum = line.substr(0, kDigestHex);
  }
  return sum;
}

}  // namespace

DictionaryIndex* shipped_index(const std::string& dictionary, const std::string& stamp,
                               long long owner, int32_t* total_count) {
  // The dictionary's size and SHA-256, from its stamp.
  if (stamp.compare(0, kStampSizeAt, kStampPrefix) != 0 ||
      stamp.size() < kStampDigestAt + Sha256::kDigestSize) {
    return nullptr;
  }
  const std::string absolute = absolute_path(dictionary);
  const size_t slash = absolute.rfind('/');
  const std::string directory = absolute.substr(0, std::max<size_t>(1, slash));
  const std::string name = absolute.substr(slash + 1);
  const std::string index = absolute + ".kvx";
  std::string notice;
  if (!read_notice(directory + "/NOTICE", owner, &notice)) return nullptr;
  const std::string listed = listed_sum(notice, name + ".kvx");
  if (listed.empty()) return nullptr;
  Sha256 digest;
  struct stat st;
  if (!digest_file(index, &digest, &st)) return nullptr;
  unsigned char sum[Sha256::kDigestSize];
  digest.finish(sum);
  if (hex(sum, sizeof sum) != listed) return nullptr;
  std::string packaged = kPackagedPrefix;
  packaged.append(stamp, kStampSizeAt, 8);
  packaged.append(stamp, kStampDigestAt, Sha256::kDigestSize);
  packaged.append(name);
  return IndexFile::map(index.c_str(), packaged, owner, total_count);
}

}  // namespace sqlite
}  // namespace kavro
