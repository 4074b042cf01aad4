/*
 * Checks the text, outcome and report files that run_batch produces from small inputs in a
 * test_dir, and split_paths on lists in memory. The run helper joins all the text handed to write,
 * header included, so whole outputs can be compared. One serial run is checked against rows
 * spelled out in full, and parallel runs are then compared with serial ones.
 */
#include "batch.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "summary.h"
#include "test_dir.h"

namespace fdpreserve {
namespace {

// A batch's output, and what it found.
std::string run(const std::vector<std::string>& inputs,
                const batch_options& options,
                batch_outcome* outcome = nullptr) {
  std::string out;
  const batch_outcome found = run_batch(
      inputs, options,
      [&](const summary_row*, std::string_view text) { out += text; });
  if (outcome != nullptr) *outcome = found;
  return out;
}

// Mixed verdicts, a missing file and a name that needs escaping, in rows of
// the operands' order, the same whatever the number of jobs.
TEST(Batch, RowsInOrderWhateverTheJobs) {
  test_dir dir;
  dir.write("ok", "A,B\nB,C\n\nA->B\nB->C\n");
  dir.write("lost", "A,B\nA,C\n\nA->B\nB->C\nA->c\n");
  dir.write("a\tb", "A\n\nA->A\n");
  const std::vector<std::string> inputs = {dir / "ok", dir / "lost",
                                           dir / "missing", dir / "a\tb"};
  batch_outcome found;
  const std::string serial = run(inputs, {false, true, 1, ""}, &found);
  // The failed row keeps its empty columns, so that the error still lands in the ninth.
  EXPECT_EQ(serial,
            "path\tverdict\tdependencies\tlost\tlost_words\twarnings\t"
            "first_warning\tjoin\terror\n" +
                inputs[0] + "\tfuggosegorzo\t2\t0\t\t0\t\tlossless\t\n" +
                inputs[1] +
                "\tnem fuggosegorzo\t3\t2\tB->C A->c\t1\t"
                "line 6: unknown_name: c\tlossy\t\n" +
                inputs[2] + "\terror\t\t\t\t\t\t\tcannot read '" + inputs[2] +
                "': No such file or directory\n" + dir.path() +
                "/a\\tb\tfuggosegorzo\t1\t0\t\t0\t\tlossless\t\n");
  // The missing file sets failed; the input named lost sets the other three.
  EXPECT_TRUE(found.failed && found.lost && found.warnings && found.lossy);
  // Many more inputs than jobs, so that rows wait for those before them.
  std::vector<std::string> many(200);
  // With 8 jobs the window is 32 rows, so 200 inputs go round the slots more than six times.
  for (std::size_t i = 0; i < many.size(); ++i)
    many[i] = inputs[i % inputs.size()];
  for (bool json : {false, true}) {
    EXPECT_EQ(run(many, {json, false, 8, ""}), run(many, {json, false, 1, ""}))
        << json;
  }
}

TEST(Batch, JsonLines) {
  test_dir dir;
  dir.write("lost", "A\nB\n\nA->B\n");
  const std::string out =
      run({dir / "lost", dir / "missing"}, {true, true, 2, ""});
  // JSON escapes line ends inside strings, so the first one ends the first row.
  const std::size_t end = out.find('\n');
  const nlohmann::json first = nlohmann::json::parse(out.substr(0, end));
  EXPECT_EQ(first["verdict"], "nem fuggosegorzo");
  // A and B are in separate schemes, so the dependency is lost and the join is lossy.
  EXPECT_EQ(first["lost"], nlohmann::json::array({"A->B"}));
  EXPECT_EQ(first["lossless"], false);
  // No warning gives a null, not a missing key.
  EXPECT_EQ(first["first_warning"], nullptr);
  const nlohmann::json second = nlohmann::json::parse(out.substr(end + 1));
  EXPECT_TRUE(second.contains("error"));
}

// Reports under names derived from the inputs', never over an input or an
// earlier input's report.
TEST(Batch, Reports) {
  test_dir dir;
  std::filesystem::create_directory(dir / "sub");
  dir.write("in.txt", "A,B\n\nA->B\n");
  dir.write("sub/in.txt", "A,B\n\nA->B\n");
  dir.write("x.report", "former");
  batch_outcome found;
  // Order matters: the first in.txt takes the report name and the one in sub is refused. The input
  // x need not exist, as its report would be x.report, itself an input, and it is refused before
  // being read.
  const std::string out =
      run({dir / "in.txt", dir / "sub/in.txt", dir / "x.report", dir / "x"},
          {true, false, 1, dir.path()}, &found);
  // The report repeats the input, then adds two empty lines and the verdict.
  EXPECT_EQ(dir.read("in.txt.report"), "A,B\n\nA->B\n\n\nfuggosegorzo\n");
  EXPECT_NE(out.find("an earlier input's report has that name"), out.npos);
  EXPECT_NE(out.find("it is one of the inputs"), out.npos) << out;
  EXPECT_EQ(dir.read("x.report"), "former");
  EXPECT_TRUE(found.failed);
}

TEST(Batch, SplitPaths) {
  // The NUL case gives its length, 7, because a plain literal would end at the first NUL; there
  // the line end is part of the path.
  const struct {
    std::string list;
    bool nul;
    std::vector<std::string> paths;
  } cases[] = {
      {"a\nb c\n\nd\r\n", false, {"a", "b c", "d"}},
      {std::string("a\nb\0c\0\0", 7), true, {"a\nb", "c"}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_paths(c.list, c.nul), c.paths) << c.list;
  }
}

}  // namespace
}  // namespace fdpreserve
