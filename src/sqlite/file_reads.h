// Reading files as the compiled index's stamps read them (paths made
// absolute as Python makes them, whole files digested), with no
// interpreter.
#pragma once

#include <cstddef>
#include <string>

#include "core/platform.h"
#include "sqlite/sha256.h"

namespace kavro {
namespace sqlite {

// Reads the regular file at `path` whole into `digest`, from one open file
// whose size and modification time are the same before and after the read,
// and gives its status then; false otherwise.
bool digest_file(const std::string& path, Sha256* digest, struct stat* status);

// The bytes p[0..n) in lower-case hexadecimal digits.
std::string hex(const unsigned char* p, size_t n);

// The path made absolute and normal, as os.path.abspath makes it.
std::string absolute_path(const std::string& path);

}  // namespace sqlite
}  // namespace kavro
