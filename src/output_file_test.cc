#include "output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform.h"
#include "test_dir.h"

namespace fdpreserve {
namespace {

// More than one write slice, so failures can strike in the middle.
const std::string new_report = std::string(300000, 'x') + "\nfuggosegorzo\n";

struct seam_case {
  const char* what;
  sys::call call;
  int error;
  unsigned after;
  bool succeeds;
  bool only_with_a_former_report = false;
};

void PrintTo(const seam_case& c, std::ostream* os) { *os << c.what; }

class OutputFileSeam : public ::testing::TestWithParam<seam_case> {
 protected:
  void TearDown() override { sys::clear_failures(); }
};

// Writes new_report to path; what the directory holds right after commit()
// goes to names_after.
std::error_code write_report(const test_dir& dir, const std::string& name,
                             std::vector<std::string>& names_after) {
  output_file out;
  if (const std::error_code ec = out.open(dir / name)) return ec;
  out.write("x");
  out.write(new_report.substr(1, 100));
  out.write(new_report.substr(101));
  const std::error_code ec = out.commit();
  names_after = dir.names();
  return ec;
}

TEST_P(OutputFileSeam, FailureLeavesTheFormerReport) {
  const seam_case& c = GetParam();
  test_dir dir;
  dir.write("report", "former\n");
  sys::inject_failure(c.call, c.error, c.after);
  std::vector<std::string> names;
  const std::error_code ec = write_report(dir, "report", names);
  sys::clear_failures();
  EXPECT_EQ(names, std::vector<std::string>{"report"})
      << "a temporary file is left";
  if (c.succeeds) {
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(dir.read("report"), new_report);
  } else {
    EXPECT_EQ(ec, std::error_code(c.error, std::generic_category()));
    EXPECT_EQ(dir.read("report"), "former\n");
  }
}

TEST_P(OutputFileSeam, FailureLeavesNoNewReport) {
  const seam_case& c = GetParam();
  if (c.only_with_a_former_report)
    GTEST_SKIP() << "a new file is no mount point";
  test_dir dir;
  sys::inject_failure(c.call, c.error, c.after);
  std::vector<std::string> names;
  const std::error_code ec = write_report(dir, "report", names);
  sys::clear_failures();
  if (c.succeeds) {
    EXPECT_EQ(dir.read("report"), new_report);
    EXPECT_EQ(names, std::vector<std::string>{"report"});
  } else {
    EXPECT_TRUE(ec);
    EXPECT_TRUE(names.empty()) << names[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, OutputFileSeam,
    ::testing::Values(
        seam_case{"first write, disk full", sys::call::write, ENOSPC, 0, false},
        seam_case{"later write, disk full", sys::call::write, ENOSPC, 1, false},
        seam_case{"write, I/O error", sys::call::write, EIO, 1, false},
        seam_case{"write interrupted", sys::call::write, EINTR, 1, true},
        seam_case{"short write", sys::call::write, 0, 0, true},
        seam_case{"sync, I/O error", sys::call::sync, EIO, 0, false},
        seam_case{"sync, disk full", sys::call::sync, ENOSPC, 0, false},
        seam_case{"sync interrupted", sys::call::sync, EINTR, 0, true},
        seam_case{"close, I/O error", sys::call::close, EIO, 0, false},
        seam_case{"rename fails", sys::call::rename, EIO, 0, false},
        // A file mounted on its own is rewritten in place instead.
        seam_case{"rename refused, a mount point", sys::call::rename, EBUSY, 0,
                  true, true},
        seam_case{"rename interrupted", sys::call::rename, EINTR, 0, true}),
    [](const auto& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

}  // namespace
}  // namespace fdpreserve
