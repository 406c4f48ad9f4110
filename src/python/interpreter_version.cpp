// The interpreter-version check of kavro.cykavro's import.
#include "python/interpreter_version.h"

namespace kavro {

// `running` is a version as Py_GetVersion() gives it ("3.11.7 (main,
// ...)"); another major.minor than the module was built for may not match
// its C API (the ABI tag in the file's name keeps another
// interpreter from finding it, but not a file renamed or copied without
// it). Each number is read whole: 3.1, 3.11 and 3.110 are three versions.
bool is_other_version(const char* running) {
  const auto number = [&running](long* out) {
    if (*running < '0' || *running > '9') return false;
    *out = 0;
    for (; *running >= '0' && *running <= '9'; ++running) {
      if (*out > 99999) return false;  // no such version
      *out = *out * 10 + (*running - '0');
    }
    return true;
  };
  long major = 0;
  long minor = 0;
  if (!number(&major) || *running++ != '.' || !number(&minor)) return true;
  return major != PY_MAJOR_VERSION || minor != PY_MINOR_VERSION;
}

Ref version_warning(const char* running) {
  if (!is_other_version(running)) return nullptr;
  // The version number alone, before the build's details.
  const char* end = running;
  while (*end != '\0' && *end != ' ') ++end;
  Ref number = Ref::steal(PyUnicode_DecodeUTF8(running, end - running, "replace"));
  if (!number) return nullptr;
  return Ref::steal(
      PyUnicode_FromFormat("compiletime version %d.%d of module '%.100s' does not match runtime "
                           "version %U",
                           PY_MAJOR_VERSION, PY_MINOR_VERSION, "kavro.cykavro", number.get()));
}

}  // namespace kavro
