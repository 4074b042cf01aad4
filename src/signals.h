// What the process does when a signal ends it: it must not leave a partial
// report behind, nor die silently.
#ifndef FDPRESERVE_SIGNALS_H_
#define FDPRESERVE_SIGNALS_H_

#include <string>

namespace fdpreserve {

// Makes SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGXFSZ (unless ignored) remove
// the file at path before they end the process as usual; an empty path
// removes nothing.
void remove_on_signal(const std::string& path);

// Makes SIGBUS, which a mapped input file raises when another process
// shortens it during the run or the device fails, end the process with
// status 1 and "fdpreserve: cannot read 'PATH': the file shrank or failed
// while being read",
// removing the file that remove_on_signal names.
void report_bus_error_for(const std::string& input_path);

}  // namespace fdpreserve

#endif  // FDPRESERVE_SIGNALS_H_
