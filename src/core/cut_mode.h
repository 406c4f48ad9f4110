// The modes of a cut.
#pragma once

namespace kavro {

enum class CutMode { max, all, search };

}  // namespace kavro
