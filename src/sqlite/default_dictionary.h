// The default dictionary of a language, found as kavro.default_dictionary
// finds it, with no interpreter: the data package's (kavro-dict installs
// the directory kavro_dict beside the package kavro, whose directory holds
// this extension: <site-packages>/kavro_dict/LANG.dict), else the one the
// package builds on the machine ($XDG_DATA_HOME/kavro/LANG.dict, by
// default ~/.local/share/kavro/LANG.dict).
#pragma once

#include <string>

namespace kavro {
namespace sqlite {

struct DefaultDictionary {
  std::string path;   // where it is, or empty when there is none
  std::string error;  // then what is missing, and how to get it
};

// The directory of this extension's file (absolute), or empty where the
// system does not say.
std::string extension_directory();

// The default dictionary of `lang` (zh-hans or zh-hant), the data
// package's looked for in the directory kavro_dict beside
// `extension_directory` (when that is not empty).
DefaultDictionary default_dictionary(const std::string& lang,
                                     const std::string& extension_directory);

}  // namespace sqlite
}  // namespace kavro
