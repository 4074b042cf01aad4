// What the process does when a signal ends it: it must not leave a partial
// report behind, nor die silently.
#ifndef FDPRESERVE_SIGNALS_H_
#define FDPRESERVE_SIGNALS_H_

#include <string>

namespace fdpreserve {

// Makes every signal that would end the process (but SIGKILL) remove the
// file at path first, then end the process as it would have; an empty path
// removes nothing. Signals that the parent left ignored stay ignored.
void remove_on_signal(const std::string& path);

// Makes SIGBUS, which a mapped input file raises when another process
// shortens it during the run or the device fails, write message to standard
// error, remove the file that remove_on_signal names and end the process
// with status 1.
void exit_on_bus_error(const std::string& message);

}  // namespace fdpreserve

#endif  // FDPRESERVE_SIGNALS_H_
