// SHA-256 (FIPS 180-4), for the stamp of a dictionary's compiled index: the
// digest of the dictionary file's bytes, as hashlib.sha256 gives it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavro {
namespace sqlite {

class Sha256 {
 public:
  static constexpr size_t kDigestSize = 32;

  Sha256();
  void update(const void* data, size_t size);
  // The digest of what was given; the object is spent after it.
  void finish(unsigned char digest[kDigestSize]);

 private:
  void block(const unsigned char* p);
  uint32_t state_[8];
  unsigned char pending_[64];
  size_t pending_size_ = 0;
  uint64_t total_ = 0;  // bytes given
};

}  // namespace sqlite
}  // namespace kavro
