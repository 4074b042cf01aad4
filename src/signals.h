// What the process does when a signal ends it: it must not leave a partial
// report behind, nor die silently.
#ifndef FDPRESERVE_SIGNALS_H_
#define FDPRESERVE_SIGNALS_H_

#include <string>

#include "platform.h"

namespace fdpreserve {

// Makes every signal that would end the process (all but SIGKILL and
// SIGSTOP) remove the file name in dir first, then end the process as it
// would have; a null dir removes nothing. dir must outlive the registration.
// Signals that the parent left ignored stay ignored. Call it with the
// terminating signals held (sys::signals_held) around creating the file, so
// that no signal comes between the two.
void remove_on_signal(const sys::directory* dir, const std::string& name);

// Makes SIGBUS, which a mapped input file raises when another process
// shortens it during the run or the device fails, write message to standard
// error, remove the file that remove_on_signal names and end the process
// with status 1.
void exit_on_bus_error(const std::string& message);

}  // namespace fdpreserve

#endif  // FDPRESERVE_SIGNALS_H_
