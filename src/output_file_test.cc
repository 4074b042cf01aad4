#include "output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform.h"
#include "recovery.h"
#include "test_dir.h"

namespace fdpreserve {
namespace {

// The copies that rewrites in place keep go to a directory of the tests'
// own, not into the home of whoever runs them.
class private_state_directory : public ::testing::Environment {
 public:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / "fdpreserve-state.XXXXXX";
    if (::mkdtemp(path_.data()) != nullptr) {
      ::setenv("XDG_STATE_HOME", path_.c_str(), 1);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};
[[maybe_unused]] ::testing::Environment* const private_state =
    ::testing::AddGlobalTestEnvironment(new private_state_directory);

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
    EXPECT_TRUE(dir.read("report") == new_report) << "not the new report";
  } else {
    EXPECT_EQ(ec, std::error_code(c.error < 0 ? ENOSPC : c.error,
                                  std::generic_category()));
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
    EXPECT_TRUE(dir.read("report") == new_report) << "not the new report";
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
        // Nothing written, and errno left from before: the device is full.
        seam_case{"write of nothing", sys::call::write, -EACCES, 1, false},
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

namespace fdpreserve {
namespace {

// The directory refuses the temporary file, as one that is not writable
// does: the report is rewritten in place, and every failure there leaves the
// former report.
struct rewrite_case {
  const char* what;
  sys::call call;
  int error;
  unsigned after;
  bool succeeds;
};

void PrintTo(const rewrite_case& c, std::ostream* os) { *os << c.what; }

// Points the state directory at path for as long as it lives (empty: no
// state directory at all, so the rewrite keeps no copy: the one in the
// temporary directory is taken by a file).
class state_directory_at {
 public:
  explicit state_directory_at(const std::string& path) {
    for (const char* name : {"XDG_STATE_HOME", "HOME", "TMPDIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value != nullptr ? value : "");
    }
    ::setenv("XDG_STATE_HOME", path.c_str(), 1);
    ::setenv("HOME", "", 1);
    if (path.empty()) {
      tmp_ = std::filesystem::temp_directory_path() / "fdpreserve-none.XXXXXX";
      if (::mkdtemp(tmp_.data()) == nullptr) tmp_.clear();
      blocker_ = tmp_ + "/fdpreserve-" + std::to_string(::geteuid());
      std::ofstream(blocker_) << "not a directory\n";
      ::setenv("TMPDIR", tmp_.c_str(), 1);
    }
  }
  ~state_directory_at() {
    for (const auto& [name, value] : saved_) {
      if (value.empty()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, value.c_str(), 1);
      }
    }
    if (!tmp_.empty()) {
      ::unlink(blocker_.c_str());
      ::rmdir(tmp_.c_str());
    }
  }

 private:
  std::vector<std::pair<const char*, std::string>> saved_;
  std::string tmp_, blocker_;
};

// The failures strike the rewrite itself: the copy that it keeps first
// counts its calls apart (sys::call::keep).
class OutputFileRewrite : public ::testing::TestWithParam<rewrite_case> {
 protected:
  void TearDown() override { sys::clear_failures(); }
};

TEST_P(OutputFileRewrite, FailureLeavesTheFormerReport) {
  const rewrite_case& c = GetParam();
  for (const std::string& former :
       {std::string("former\n"), std::string(400000, 'f')}) {
    test_dir dir;
    dir.write("report", former);
    sys::inject_failure(sys::call::create, EACCES);
    output_file out;
    ASSERT_FALSE(out.open(dir / "report"));
    out.write(new_report.substr(0, 10));
    out.write(new_report.substr(10));
    if (c.error != 0 || c.call != sys::call::count) {
      sys::inject_failure(c.call, c.error, c.after);
    }
    const std::error_code ec = out.commit();
    sys::clear_failures();
    EXPECT_EQ(dir.names(), std::vector<std::string>{"report"});
    if (c.succeeds) {
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_TRUE(dir.read("report") == new_report) << "not the new report";
    } else {
      EXPECT_EQ(ec, std::error_code(c.error < 0 ? ENOSPC : c.error,
                                    std::generic_category()));
      EXPECT_TRUE(dir.read("report") == former)
          << "not the former report of " << former.size() << " bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, OutputFileRewrite,
    ::testing::Values(
        rewrite_case{"no failure", sys::call::count, 0, 0, true},
        rewrite_case{"no space to secure", sys::call::allocate, ENOSPC, 0,
                     false},
        rewrite_case{"first write fails", sys::call::write, EIO, 0, false},
        rewrite_case{"a later write fails", sys::call::write, EIO, 1, false},
        rewrite_case{"short write", sys::call::write, 0, 0, true},
        rewrite_case{"write of nothing", sys::call::write, -EACCES, 0, false},
        rewrite_case{"write interrupted", sys::call::write, EINTR, 1, true},
        rewrite_case{"cutting to size fails", sys::call::truncate, EIO, 0,
                     false},
        rewrite_case{"sync fails", sys::call::sync, EIO, 0, false},
        rewrite_case{"reading the former report fails", sys::call::read, EIO, 0,
                     false}),
    [](const auto& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

// A former report far longer than the new one is not held in memory: its
// rest stays on the disk until the new report is synced, and any failure
// before the cut still leaves it whole; after the cut the new one stays.
TEST(OutputFile, RewriteOverALongFormerReport) {
  const std::string former = std::string((16 << 20) + 400000, 'f') + "\n";
  const struct {
    const char* what;
    sys::call call;
    int error;
    unsigned after;
    const char* left;  // "former", "new", or "new, kept" (a failure)
  } cases[] = {
      {"no failure", sys::call::count, 0, 0, "new"},
      {"a write fails", sys::call::write, EIO, 0, "former"},
      {"the sync before the cut fails", sys::call::sync, EIO, 0, "former"},
      {"the cut fails", sys::call::truncate, EIO, 0, "former"},
      {"the sync after the cut fails", sys::call::sync, EIO, 1, "new, kept"},
  };
  for (const auto& c : cases) {
    test_dir dir;
    dir.write("report", former);
    sys::inject_failure(sys::call::create, EACCES);
    output_file out;
    ASSERT_FALSE(out.open(dir / "report")) << c.what;
    out.write(new_report);
    if (c.call != sys::call::count)
      sys::inject_failure(c.call, c.error, c.after);
    const std::error_code ec = out.commit();
    sys::clear_failures();
    const std::string left = c.left;
    EXPECT_EQ(!ec, left == "new") << c.what;
    EXPECT_EQ(out.kept_new(), left == "new, kept") << c.what;
    EXPECT_TRUE(dir.read("report") == (left == "former" ? former : new_report))
        << c.what;
  }
}

// Killed between any two calls that keep the copy, or any two writes of an
// in-place rewrite, a run leaves the former report, the complete new one,
// or a copy of the former that the next run points at (which puts it back
// as said): never a silent mix. Both ways to a rewrite: the directory
// refuses the temporary file, or the report cannot be replaced (a file
// mounted on its own) and is rewritten from it.
class OutputFileKill : public ::testing::TestWithParam<bool> {};

TEST_P(OutputFileKill, AKillDuringTheRewriteLosesNothing) {
  const bool mounted = GetParam();
  test_dir dir;
  const state_directory_at state(dir / "state");
  const std::string former = std::string(200000, 'f') + "\nfuggosegorzo\n";
  int killed = 0, copies = 0;
  for (const sys::call kind : {sys::call::keep, sys::call::write})
    for (unsigned k = 0;; ++k) {
      dir.write("report", former);
      EXPECT_EXIT(
          {
            if (mounted) {
              sys::inject_failure(sys::call::rename, EBUSY);
            } else {
              sys::inject_failure(sys::call::create, EACCES);
            }
            output_file out;
            if (out.open(dir / "report")) std::exit(3);
            out.write(new_report);
            sys::inject_failure(kind, sys::killed_here, k);
            std::exit(out.commit() ? 4 : 0);
          },
          [](int status) {
            return (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                   (WIFEXITED(status) && WEXITSTATUS(status) == 0);
          },
          "");
      const std::string now = dir.read("report");
      const std::vector<cut_short_rewrite> cut = find_cut_short_rewrites();
      if (now == new_report) {
        // Not killed: every write was done, and the copy is gone.
        EXPECT_TRUE(cut.empty());
        EXPECT_TRUE(sys::names_in(dir / "state/fdpreserve").empty());
        break;
      }
      ++killed;
      if (now == former) {
        EXPECT_TRUE(cut.empty()) << "a whole report pointed at, kill " << k;
      } else {
        ASSERT_EQ(cut.size(), 1u) << "a mix without a copy, kill " << k;
        EXPECT_EQ(cut[0].target, dir / "report");
        std::ifstream copy(cut[0].copy, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(copy), {}};
        EXPECT_TRUE(bytes.substr(cut[0].offset) == former) << "kill " << k;
        // The command that the next run gives puts it back.
        const std::string message = cut_short_message(cut[0]);
        const std::string command = message.substr(message.find("\n  ") + 3);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(dir.read("report") == former) << command;
        ++copies;
      }
      // A copy cut short itself (the report untouched) waits a minute for a
      // run to lock it, then goes: here at once.
      for (const std::string& name : sys::names_in(dir / "state/fdpreserve"))
        ::unlink((dir / ("state/fdpreserve/" + name)).c_str());
      ASSERT_LT(k, 200u);
    }
  EXPECT_GT(killed, 3);
  EXPECT_GT(copies, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, OutputFileKill, ::testing::Bool(), [](const auto& info) {
      return std::string(info.param ? "FromTheTemporaryFile" : "FromMemory");
    });

// Where no copy of the former content can be kept, the report is not
// rewritten in place: the run says why, and the report stays as it was.
TEST(OutputFile, NoCopyNoRewrite) {
  const std::string former = "former\n";
  const auto refused = [&](const char* what, bool mounted, sys::call call,
                           int error, const std::string& reason,
                           const char* tmp = nullptr) {
    test_dir dir;  // on a disk (unless the machine's /tmp is in memory)
    dir.write("report", former);
    if (tmp != nullptr) ::setenv("TMPDIR", tmp, 1);
    sys::inject_failure(mounted ? sys::call::rename : sys::call::create,
                        mounted ? EBUSY : EACCES);
    if (call != sys::call::count) sys::inject_failure(call, error);
    output_file out;
    std::error_code ec = out.open(dir / "report");
    if (!ec) {
      out.write(new_report);
      ec = out.commit();
    }
    sys::clear_failures();
    EXPECT_TRUE(ec) << what;
    EXPECT_NE(out.reason().find(reason), std::string::npos)
        << what << ": " << out.reason();
    EXPECT_TRUE(dir.read("report") == former) << what;
    EXPECT_EQ(dir.names(), std::vector<std::string>{"report"}) << what;
  };
  {
    const state_directory_at none("");
    refused("no state directory", false, sys::call::count, 0,
            "none can be had");
    refused("no state directory, a file mounted on its own", true,
            sys::call::count, 0, "none can be had");
  }
  test_dir state;
  const state_directory_at at(state / "state");
  refused("the copy's write fails", false, sys::call::keep, EIO,
          "cannot be kept in '" + state / "state/fdpreserve': " +
              std::error_code(EIO, std::generic_category()).message());
  EXPECT_TRUE(sys::names_in(state / "state/fdpreserve").empty());
  // A copy in memory only would not outlive the power loss that tears a
  // report on a disk.
  test_dir disk;
  const int disk_fd = ::open(disk.path().c_str(), O_RDONLY | O_DIRECTORY);
  const bool on_disk = disk_fd >= 0 && !sys::in_memory_only(disk_fd);
  if (disk_fd >= 0) ::close(disk_fd);
  char shm[] = "/dev/shm/fdpreserve-test.XXXXXX";
  if (on_disk && ::mkdtemp(shm) != nullptr) {
    const int shm_fd = ::open(shm, O_RDONLY | O_DIRECTORY);
    const bool memory = shm_fd >= 0 && sys::in_memory_only(shm_fd);
    if (shm_fd >= 0) ::close(shm_fd);
    {
      const state_directory_at in_memory(shm);
      if (memory) {
        refused("a state directory in memory only", false, sys::call::count, 0,
                "none can be had", shm);
      }
      EXPECT_EQ(sys::state_directory(true, false),
                std::string(shm) + "/fdpreserve");
    }
    std::error_code ignored;
    std::filesystem::remove_all(shm, ignored);
  }
}

// A new report cut short over an empty one is no report either: the copy
// of the empty one puts it back.
TEST(OutputFile, AKillOverAnEmptyReportIsPointedAt) {
  test_dir dir;
  const state_directory_at state(dir / "state");
  dir.write("report", "");
  EXPECT_EXIT(
      {
        sys::inject_failure(sys::call::create, EACCES);
        output_file out;
        if (out.open(dir / "report")) std::exit(3);
        out.write(new_report);
        sys::inject_failure(sys::call::write, sys::killed_here, 1);
        std::exit(out.commit() ? 4 : 0);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const std::vector<cut_short_rewrite> cut = find_cut_short_rewrites();
  ASSERT_EQ(cut.size(), 1u);
  const std::string message = cut_short_message(cut[0]);
  ASSERT_EQ(std::system(message.substr(message.find("\n  ") + 3).c_str()), 0);
  EXPECT_EQ(dir.read("report"), "");
}

TEST(OutputFile, RefusedTemporaryFileAndNoFormerReport) {
  test_dir dir;
  sys::inject_failure(sys::call::create, EACCES);
  output_file out;
  EXPECT_EQ(out.open(dir / "report"),
            std::error_code(EACCES, std::generic_category()));
  sys::clear_failures();
  EXPECT_TRUE(dir.names().empty());
}

TEST(OutputFile, DescriptorsAreWrittenThrough) {
  test_dir dir;
  dir.write("log", "earlier\n");
  const int fd = ::open((dir / "log").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  sys::file_info before;
  ASSERT_EQ(sys::info((dir / "log").c_str(), before), 0);
  for (const std::string& path :
       {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd),
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd)}) {
    output_file out;
    ASSERT_FALSE(out.open(path)) << path;
    out.write(path + "\n");
    EXPECT_FALSE(out.commit()) << path;
  }
  ::close(fd);
  sys::file_info after;
  ASSERT_EQ(sys::info((dir / "log").c_str(), after), 0);
  EXPECT_EQ(after.inode, before.inode) << "the file was replaced";
  EXPECT_EQ(dir.read("log"), "earlier\n/dev/fd/" + std::to_string(fd) +
                                 "\n/proc/self/fd/" + std::to_string(fd) +
                                 "\n/proc/" + std::to_string(::getpid()) +
                                 "/fd/" + std::to_string(fd) + "\n");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"log"});
}

TEST(OutputFile, LinksAreFollowedToALoop) {
  test_dir dir;
  ASSERT_EQ(::symlink("b", (dir / "a").c_str()), 0);
  ASSERT_EQ(::symlink("a", (dir / "b").c_str()), 0);
  output_file out;
  EXPECT_EQ(out.open(dir / "a"),
            std::error_code(ELOOP, std::generic_category()));
  std::string target;
  EXPECT_TRUE(sys::read_link((dir / "a").c_str(), target) && target == "b");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a", "b"}));
}

// Every signal that would end the process removes the temporary file first
// and still ends the process.
class OutputFileSignal : public ::testing::TestWithParam<int> {};

TEST_P(OutputFileSignal, RemovesTheTemporaryFile) {
  const int sig = GetParam();
  test_dir dir;
  dir.write("report", "former\n");
  EXPECT_EXIT(
      {
        output_file out;
        if (out.open(dir / "report")) std::exit(3);
        out.write(new_report);
        if (dir.names().size() != 2) std::exit(4);
        ::raise(sig);
        std::exit(5);
      },
      ::testing::KilledBySignal(sig), "");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"report"});
  EXPECT_EQ(dir.read("report"), "former\n");
}

// A signal after the report is in place waits, and the run ends as a
// success; one after a failed commit ends it as before.
TEST(OutputFileSignalAfterCommit, WaitsOnceTheReportIsInPlace) {
  test_dir dir;
  dir.write("report", "former\n");
  EXPECT_EXIT(
      {
        output_file out;
        if (out.open(dir / "report")) std::exit(3);
        out.write(new_report);
        if (out.commit()) std::exit(4);
        ::raise(SIGTERM);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(dir.read("report") == new_report);
  EXPECT_EXIT(
      {
        output_file out;
        if (out.open(dir / "report")) std::exit(3);
        out.write(new_report);
        sys::inject_failure(sys::call::rename, EIO);
        if (!out.commit()) std::exit(4);
        ::raise(SIGTERM);
        std::exit(5);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// An access control list in the kernel's form: entries (tag, permissions,
// id) after a version word.
std::string acl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  std::string out(4, '\0');
  const std::uint32_t version = 2;
  std::memcpy(out.data(), &version, 4);
  for (const auto& [tag, perm, id] : entries) {
    const std::uint16_t t = static_cast<std::uint16_t>(tag);
    const std::uint16_t p = static_cast<std::uint16_t>(perm);
    out.append(reinterpret_cast<const char*>(&t), 2);
    out.append(reinterpret_cast<const char*>(&p), 2);
    out.append(reinterpret_cast<const char*>(&id), 4);
  }
  return out;
}
constexpr std::uint32_t user_obj = 1, named_user = 2, group_obj = 4, mask = 16,
                        other = 32, no_one = 0xFFFFFFFF;

std::string attribute(const std::string& path, const char* name) {
  std::string value(256, '\0');
  const ssize_t got =
      ::getxattr(path.c_str(), name, value.data(), value.size());
  return got < 0 ? std::string()
                 : value.substr(0, static_cast<std::size_t>(got));
}

// A replaced report keeps the former's extended attributes, its access
// control list among them (one that denies a user must not go); a new one
// gets the mode that the directory's default list gives a new file.
TEST(OutputFile, KeepsAttributesAndAccessControlLists) {
  test_dir dir;
  dir.write("report", "former\n");
  const std::string report = dir / "report";
  const std::string denies = acl({{user_obj, 6, no_one},
                                  {named_user, 0, 65534},
                                  {group_obj, 4, no_one},
                                  {mask, 4, no_one},
                                  {other, 4, no_one}});
  if (::setxattr(report.c_str(), "user.origin", "lab 3", 5, 0) != 0 ||
      ::setxattr(report.c_str(), "system.posix_acl_access", denies.data(),
                 denies.size(), 0) != 0) {
    GTEST_SKIP() << "no extended attributes or access control lists here";
  }
  output_file out;
  ASSERT_FALSE(out.open(report));
  out.write(new_report);
  ASSERT_FALSE(out.commit());
  EXPECT_TRUE(dir.read("report") == new_report);
  EXPECT_EQ(attribute(report, "user.origin"), "lab 3");
  EXPECT_EQ(attribute(report, "system.posix_acl_access"), denies);

  const std::string inherit = acl({{user_obj, 7, no_one},
                                   {group_obj, 7, no_one},
                                   {mask, 7, no_one},
                                   {other, 0, no_one}});
  ASSERT_EQ(::setxattr(dir.path().c_str(), "system.posix_acl_default",
                       inherit.data(), inherit.size(), 0),
            0);
  const int probe =
      ::open((dir / "by-shell").c_str(), O_CREAT | O_WRONLY, 0666);
  ASSERT_GE(probe, 0);
  ::close(probe);
  output_file fresh;
  ASSERT_FALSE(fresh.open(dir / "new"));
  fresh.write(new_report);
  ASSERT_FALSE(fresh.commit());
  struct stat shell {
  }, ours{};
  ASSERT_EQ(::stat((dir / "by-shell").c_str(), &shell), 0);
  ASSERT_EQ(::stat((dir / "new").c_str(), &ours), 0);
  EXPECT_EQ(ours.st_mode & 07777, shell.st_mode & 07777);
  EXPECT_EQ(ours.st_mode & 07777, 0660u);
}

// Without a home, copies go to the temporary directory, into a directory
// of the user's own that no one else may write (one another user could
// have made first is refused).
TEST(OutputFile, StateDirectoryInTheTemporaryDirectory) {
  test_dir dir;
  const state_directory_at none("");
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  const std::string mine = dir / ("fdpreserve-" + std::to_string(::geteuid()));
  EXPECT_EQ(sys::state_directory(false), "");
  EXPECT_EQ(sys::state_directory(true), mine);
  struct stat st {};
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(sys::state_directories(), std::vector<std::string>{mine});
  ASSERT_EQ(::chmod(mine.c_str(), 0777), 0);
  EXPECT_EQ(sys::state_directory(true), "");
  EXPECT_TRUE(sys::state_directories().empty());
  ::rmdir(mine.c_str());
}

// A temporary file that cannot be removed after a failure is named.
TEST(OutputFile, NamesATemporaryFileLeftBehind) {
  test_dir dir;
  dir.write("report", "former\n");
  output_file out;
  ASSERT_FALSE(out.open(dir / "report"));
  out.write(new_report);
  sys::inject_failure(sys::call::rename, EROFS);
  sys::inject_failure(sys::call::remove, EROFS);
  EXPECT_TRUE(out.commit());
  sys::clear_failures();
  ASSERT_EQ(dir.names().size(), 2u);
  const std::string left = out.left_behind();
  EXPECT_TRUE(left.starts_with(dir / ".fdpreserve.")) << left;
  EXPECT_EQ(::access(left.c_str(), F_OK), 0) << left;
  EXPECT_EQ(dir.read("report"), "former\n");
}

INSTANTIATE_TEST_SUITE_P(Terminating, OutputFileSignal,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM,
                                           SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                                           SIGXFSZ, SIGVTALRM, SIGPROF, SIGPIPE,
                                           SIGABRT, SIGRTMIN, SIGRTMAX));

}  // namespace
}  // namespace fdpreserve
