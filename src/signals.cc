/*
 * Keeps a file name and a message in statics, as a handler is passed only the signal number, and
 * removes the file before the process ends.
 */
#include "signals.h"

#include <csignal>

namespace fdpreserve {

namespace {

// Changed only while no handler is armed to read them.
const sys::directory* doomed_dir = nullptr;
std::string doomed_name;
std::string bus_message;
volatile std::sig_atomic_t doomed_armed = 0;

void remove_doomed() {
  if (doomed_armed != 0) doomed_dir->remove(doomed_name.c_str());
}

extern "C" void on_terminating_signal(int sig) {
  remove_doomed();
  sys::die_by(sig);
}

extern "C" void on_bus_error(int) {
  remove_doomed();
  sys::write_stderr(bus_message.data(), bus_message.size());
  sys::exit_now(1);
}

}  // namespace

void remove_on_signal(const sys::directory* dir, const std::string& name) {
  static const bool installed = [] {
    sys::on_terminating_signals(on_terminating_signal);
    return true;
  }();
  (void)installed;
  // Disarmed first and armed last: a signal that lands in the middle of the string assignment
  // finds 0 and leaves the name unread.
  doomed_armed = 0;
  doomed_dir = dir;
  doomed_name = name;
  doomed_armed = dir == nullptr ? 0 : 1;
}

void exit_on_bus_error(const std::string& message) {
  // Set before the handler that reads it is installed.
  bus_message = message;
  sys::on_bus_error(on_bus_error);
}

}  // namespace fdpreserve
