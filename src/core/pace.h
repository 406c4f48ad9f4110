// The pace of a long loop: it counts its work and, every kSteps code points
// of it, asks check() whether it may go on. The core's own pace never
// stops; a binding's may run the host's pending signal handlers there,
// which is why a loop that reads what such code may
// change asks again whether its reads hold. The count is inline, the check
// a virtual call once in a million steps.
#pragma once

#include <cstdint>

namespace kavro {

class Pace {
 public:
  // Code points of work between two checks.
  static constexpr int32_t kSteps = 1 << 20;

  Pace() = default;
  Pace(const Pace&) = delete;
  Pace& operator=(const Pace&) = delete;
  virtual ~Pace() = default;

  // Counts `n` code points of work; once kSteps have passed, checks. False
  // when the loop is to stop.
  bool advance(int32_t n = 1) {
    left_ -= n;
    if (left_ > 0) return true;
    left_ = kSteps;
    return check();
  }

 protected:
  // Whether the loop may go on, every kSteps.
  virtual bool check() { return true; }

 private:
  int32_t left_ = kSteps;
};

}  // namespace kavro
