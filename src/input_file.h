// Reading the input file.
#ifndef FDPRESERVE_INPUT_FILE_H_
#define FDPRESERVE_INPUT_FILE_H_

#include <string>
#include <system_error>

namespace fdpreserve {

// Reads the whole file at path, byte for byte, into data. Returns the
// system's error when the file cannot be opened or a read fails partway (data
// is then unspecified).
std::error_code read_file(const std::string& path, std::string& data);

}  // namespace fdpreserve

#endif  // FDPRESERVE_INPUT_FILE_H_
