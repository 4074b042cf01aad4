#include "input_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform.h"
#include "signals.h"
#include "test_dir.h"

namespace fdpreserve {
namespace {

using namespace std::string_literals;

class InputFile : public ::testing::Test {
 protected:
  void TearDown() override { sys::clear_failures(); }
  test_dir dir_;
};

TEST_F(InputFile, ReadsEveryByte) {
  for (const std::string& bytes :
       {""s, "A"s, "A,B\r\n\0\xff"s, std::string(1 << 20, 'z')}) {
    dir_.write("in", bytes);
    input_file in;
    ASSERT_FALSE(in.read(dir_ / "in", dir_ / "out"));
    EXPECT_EQ(in.view(), bytes) << bytes.size() << " bytes";
    in.release();
    EXPECT_TRUE(in.view().empty());
  }
}

TEST_F(InputFile, ReadsWithoutAMapping) {
  dir_.write("in", "A,B\n\nA->B\n");
  for (int error : {ENODEV, ENOMEM}) {
    sys::inject_failure(sys::call::map, error);
    input_file in;
    ASSERT_FALSE(in.read(dir_ / "in", dir_ / "out"));
    EXPECT_EQ(in.view(), "A,B\n\nA->B\n");
  }
}

// Large enough to be mapped, so that a failing mapping falls back to reads.
TEST_F(InputFile, ReadFailures) {
  const std::string bytes = "A,B\n\nA->B\n" + std::string((1 << 20) + 1, ' ');
  dir_.write("in", bytes);
  sys::inject_failure(sys::call::map, ENODEV);
  sys::inject_failure(sys::call::read, EINTR);
  input_file in;
  ASSERT_FALSE(in.read(dir_ / "in", dir_ / "out"));
  EXPECT_TRUE(in.view() == bytes);

  sys::inject_failure(sys::call::map, ENODEV);
  sys::inject_failure(sys::call::read, EIO);
  EXPECT_EQ(in.read(dir_ / "in", dir_ / "out"),
            std::error_code(EIO, std::generic_category()));
  EXPECT_TRUE(in.view().empty());

  EXPECT_EQ(in.read(dir_ / "missing", dir_ / "out"),
            std::error_code(ENOENT, std::generic_category()));
}

TEST_F(InputFile, ReportOverTheInputCannotChangeTheBytes) {
  dir_.write("in", "A,B\n\nA->B\n");
  input_file in;
  ASSERT_FALSE(in.read(dir_ / "in", dir_ / "in"));
  dir_.write("in", "");  // what writing the report in place would do first
  EXPECT_EQ(in.view(), "A,B\n\nA->B\n");
}

// A file larger than 1 MiB is mapped: a change during the run is seen.
TEST_F(InputFile, AChangeDuringTheRunIsSeen) {
  const std::string padding((1 << 20) + 1, ' ');
  for (const char* change : {"same size", "longer", "shorter"}) {
    dir_.write("in", "A,B\n\nA->B\n" + padding);
    input_file in;
    ASSERT_FALSE(in.read(dir_ / "in", dir_ / "out"));
    EXPECT_TRUE(in.unchanged()) << change;
    // File times tick in steps of a few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string_view what = change;
    dir_.write("in", what == "same size" ? "A,C\n\nA->B\n" + padding
                     : what == "longer"  ? "A,B\n\nA->B\nB->A\n" + padding
                                         : std::string("A,B\n"));
    EXPECT_FALSE(in.unchanged()) << change;
  }
}

// The metadata alone changing leaves the bytes and the verdict alone.
TEST_F(InputFile, AChangeOfMetadataIsNoChange) {
  for (const char* change : {"mode", "link", "renamed over", "access time"}) {
    dir_.write("in", "A,B\n\nA->B\n");
    input_file in;
    ASSERT_FALSE(in.read(dir_ / "in", dir_ / "out"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string_view what = change;
    const std::string path = dir_ / "in";
    if (what == "mode") {
      ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    } else if (what == "link") {
      ASSERT_EQ(::link(path.c_str(), (dir_ / "in2").c_str()), 0);
      ::unlink((dir_ / "in2").c_str());
    } else if (what == "renamed over") {
      dir_.write("new", "A,C\n\nA->C\n");  // an editor's save
      ASSERT_EQ(::rename((dir_ / "new").c_str(), path.c_str()), 0);
    } else {
      const struct timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    EXPECT_TRUE(in.unchanged()) << change;
    EXPECT_EQ(in.view(), "A,B\n\nA->B\n") << change;
  }
}

// A private copy keeps the bytes it was taken of; a change before it was
// taken still counts, one after does not. A file of up to 1 MiB is such a
// copy from the start.
TEST_F(InputFile, APrivateCopyHoldsItsBytes) {
  for (const std::string& padding :
       {std::string(), std::string((1 << 20) + 1, ' ')}) {
    const std::string before = "A,B\n\nA->B\n" + padding;
    const std::string after = "A,C\n\nA->B\n" + padding;
    dir_.write("in", before);
    input_file in;
    ASSERT_FALSE(in.read(dir_ / "in", dir_ / "out"));
    in.make_private();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dir_.write("in", after);
    EXPECT_TRUE(in.view() == before) << padding.size();
    EXPECT_TRUE(in.unchanged()) << padding.size();
  }
  const std::string padding((1 << 20) + 1, ' ');
  input_file late;
  dir_.write("in", "A,B\n\nA->B\n" + padding);
  ASSERT_FALSE(late.read(dir_ / "in", dir_ / "out"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  dir_.write("in", "A,C\n\nA->B\n" + padding);
  late.make_private();
  EXPECT_FALSE(late.unchanged());
}

// A large file that another program holds open for writing, through a
// shared writable mapping, is read into memory of its own: what it writes
// there later cannot reach the bytes.
TEST_F(InputFile, AFileOpenForWritingIsNotMapped) {
  const std::string bytes = "A,B\n\nA->B\n" + std::string(1 << 21, ' ');
  dir_.write("in", bytes);
  const int writer = ::open((dir_ / "in").c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  void* shared = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE,
                        MAP_SHARED, writer, 0);
  ASSERT_NE(shared, MAP_FAILED);
  static_cast<char*>(shared)[2] = 'B';  // dirty already
  input_file in;
  ASSERT_FALSE(in.read(dir_ / "in", dir_ / "out"));
  static_cast<char*>(shared)[2] = 'C';
  EXPECT_EQ(in.view().substr(0, 4), "A,B\n");
  ::munmap(shared, bytes.size());
  ::close(writer);
}

// On a file system in memory only, writes through a shared mapping touch no
// time stamp: a large file there is read into memory of its own too, so a
// writer that comes after the read cannot reach the bytes.
TEST_F(InputFile, AFileInMemoryOnlyIsNotMapped) {
  char shm[] = "/dev/shm/fdpreserve-test.XXXXXX";
  if (::mkdtemp(shm) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const std::string path = std::string(shm) + "/in";
  const std::string bytes = "A,B\n\nA->B\n" + std::string(1 << 21, ' ');
  std::ofstream(path, std::ios::binary) << bytes;
  input_file in;
  ASSERT_FALSE(in.read(path, dir_ / "out"));
  const int shm_fd = ::open(shm, O_RDONLY | O_DIRECTORY);
  const bool memory = shm_fd >= 0 && sys::in_memory_only(shm_fd);
  if (shm_fd >= 0) ::close(shm_fd);
  const int writer = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  void* shared = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE,
                        MAP_SHARED, writer, 0);
  ASSERT_NE(shared, MAP_FAILED);
  static_cast<char*>(shared)[2] = 'C';
  if (memory) {
    EXPECT_EQ(in.view().substr(0, 4), "A,B\n");
  }
  ::munmap(shared, bytes.size());
  ::close(writer);
  in.release();
  std::filesystem::remove_all(shm);
}

TEST_F(InputFile, ShrunkMappingEndsTheRunWithAMessage) {
  const std::string bytes((1 << 20) + (1 << 16), 'A');  // mapped
  dir_.write("in", bytes);
  dir_.write("doomed", "a temporary report");
  EXPECT_EXIT(
      {
        exit_on_bus_error("the input shrank\n");
        sys::directory dir;
        if (dir.open(dir_.path()) != 0) std::exit(5);
        remove_on_signal(&dir, "doomed");
        input_file in;
        if (in.read(dir_ / "in", dir_ / "out")) std::exit(3);
        dir_.write("in", "");
        volatile char sum = 0;
        for (char c : in.view()) sum = static_cast<char>(sum + c);
        std::exit(4);
      },
      ::testing::ExitedWithCode(1), "^the input shrank\n$");
  EXPECT_EQ(dir_.names(), std::vector<std::string>{"in"});
}

}  // namespace
}  // namespace fdpreserve
