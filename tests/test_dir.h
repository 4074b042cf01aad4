// A scratch directory for tests that touch files, removed with its contents.
#ifndef FDPRESERVE_TEST_DIR_H_
#define FDPRESERVE_TEST_DIR_H_

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fdpreserve {

// Makes a uniquely named directory under the system's temporary path and removes it with the
// object. Files are named relative to it and go in and out as raw bytes, so line ends survive.
class test_dir {
 public:
  test_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "fdpreserve-test.XXXXXX")
            .string();
    path_ = mkdtemp(pattern.data());
  }
  ~test_dir() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same directory a second time.
  test_dir(const test_dir&) = delete;
  test_dir& operator=(const test_dir&) = delete;

  std::string path() const { return path_.string(); }
  std::string operator/(const std::string& name) const {
    return (path_ / name).string();
  }
  void write(const std::string& name, const std::string& bytes) const {
    // The temporary stream closes at the end of the statement, so a later read sees the bytes.
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The names in the directory, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_TEST_DIR_H_
