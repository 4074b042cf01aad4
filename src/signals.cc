#include "signals.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define unlink _unlink
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace fdpreserve {

namespace {

// Set only while no handler is armed to read them.
std::string doomed;
std::string bus_message;
volatile std::sig_atomic_t doomed_armed = 0;

void remove_doomed() {
  if (doomed_armed != 0) unlink(doomed.c_str());
}

extern "C" void on_fatal_signal(int sig) {
  remove_doomed();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

#ifndef _WIN32
extern "C" void on_bus_error(int) {
  remove_doomed();
  if (write(2, bus_message.data(), bus_message.size()) < 0) {
  }
  _exit(1);
}
#endif

}  // namespace

void remove_on_signal(const std::string& path) {
  static const bool installed = [] {
#ifdef _WIN32
    std::signal(SIGINT, on_fatal_signal);
    std::signal(SIGTERM, on_fatal_signal);
#else
    // SIGXFSZ: the report grew past the file size limit (ulimit -f).
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) {
      struct sigaction old {};
      // A signal ignored by whoever started us stays ignored.
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        continue;
      std::signal(sig, on_fatal_signal);
    }
#endif
    return true;
  }();
  (void)installed;
  doomed_armed = 0;
  doomed = path;
  doomed_armed = path.empty() ? 0 : 1;
}

void report_bus_error_for(const std::string& input_path) {
#ifndef _WIN32
  bus_message = "fdpreserve: cannot read '" + input_path +
                "': the file shrank or failed while being read\n";
  std::signal(SIGBUS, on_bus_error);
#else
  (void)input_path;
#endif
}

}  // namespace fdpreserve
