// The module globals that text division reads at call time, re_split and
// re_zh, each cached while the module namespace is unchanged
// (module_globals.h); the cut and its inner cuts read them.
#pragma once

#include "python/module_globals.h"

namespace kavro {

struct PatternGlobals {
  GlobalCache re_split;
  GlobalCache re_zh;
};
// Defined in cutting.cpp.
extern PatternGlobals pattern_globals;

}  // namespace kavro
