// The parts of the platform layer that are the same everywhere: the
// failure seam and error codes.
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform_seam.h"

namespace fdpreserve::sys {

namespace {

struct armed_failure {
  bool armed = false;
  int error = 0;
  unsigned after = 0;
};

armed_failure failures[static_cast<int>(call::count)];
call counted_as = call::count;  // count: each call as itself

}  // namespace

void inject_failure(call c, int error, unsigned after) {
  failures[static_cast<int>(c)] = {true, error, after};
}

void clear_failures() {
  for (armed_failure& f : failures) f = {};
}

seam_as::seam_as(call c) : saved_(counted_as) { counted_as = c; }
seam_as::~seam_as() { counted_as = saved_; }

bool injected(call c, int& error) {
  if (counted_as != call::count) c = counted_as;
  armed_failure& f = failures[static_cast<int>(c)];
  if (!f.armed) return false;
  if (f.after > 0) {
    --f.after;
    return false;
  }
  f.armed = false;
  if (f.error == killed_here) {
#ifdef SIGKILL
    std::raise(SIGKILL);
#endif
    std::abort();
  }
  error = f.error;
  return true;
}

std::error_code last_error() {
  return {errno != 0 ? errno : EIO, std::generic_category()};
}

}  // namespace fdpreserve::sys
