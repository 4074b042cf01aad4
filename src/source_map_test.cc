/*
 * Checks that a source_map finds the lines, words and dependencies of an input again. Three tests
 * let parse_input fill the map from a small text and compare it with a table, with the reader's
 * own scan, or with a list built beside the text. The Linux test fills the map by hand, calling
 * begin, then the add functions, then end. The map hands out views into the text, so the text must
 * outlive them.
 */
#include "source_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format.h"
#include "readers.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace fdpreserve {
namespace {

TEST(SourceMap, WordsTheirLinesAndDependencies) {
  const std::string text = "A,B\r\nB,C\r\n\r\n A->B,C  note\r\n\r\n\tB->\nC->A";
  source_map map;
  parse_input(text, nullptr, &map);
  ASSERT_EQ(map.relation_line_count(), 2u);
  // Relation lines are numbered from 0 here, while word::line counts from 1 and includes empty
  // lines.
  EXPECT_EQ(map.relation_line(1), "B,C");
  EXPECT_TRUE(map.block_ended_by_empty_line());
  const struct {
    std::uint32_t line;
    std::string line_text, text, rest;
    // The number of dependencies that earlier words yield: A->B,C yields 0 and 1, so B-> starts at
    // 2 and, yielding none, leaves 2 to C->A.
    dep_id first;
    std::uint32_t count;
  } expected[] = {
      {4, " A->B,C  note", "A->B,C", "  note", 0, 2},
      {6, "\tB->", "B->", "", 2, 0},
      {7, "C->A", "C->A", "", 2, 1},
  };
  ASSERT_EQ(map.word_count(), std::size(expected));
  for (std::size_t i = 0; i < map.word_count(); ++i) {
    const source_map::word w = map.word_at(i);
    EXPECT_EQ(w.line, expected[i].line) << i;
    EXPECT_EQ(w.line_text, expected[i].line_text) << i;
    EXPECT_EQ(w.text, expected[i].text) << i;
    EXPECT_EQ(w.rest, expected[i].rest) << i;
    EXPECT_EQ(w.first, expected[i].first) << i;
    EXPECT_EQ(w.count, expected[i].count) << i;
  }
}

// Every dependency's word, across blocks of dependencies and words that
// yield none or many.
// A relation line is found again from where it starts as the reader read
// it: without its LF or CR LF, a CR alone kept, the last one without a line
// end.
TEST(SourceMap, RelationLinesAsRead) {
  // The mark is a literal of its own, since an A right after \xbf would be taken as another hex
  // digit.
  const std::string with_mark = std::string("\xef\xbb\xbf") + "A\rB,C\n";
  for (const std::string& text :
       {std::string("A,B\nB,C\n\nA->B\n"),
        std::string("A,B\r\n  \r\nB\r\r\n\r\n"), std::string("A,B\nC"),
        with_mark, std::string("A,B\n")}) {
    source_map map;
    parse_input(text, nullptr, &map);
    std::vector<std::string_view> read;
    format::cursor in(text);
    format::scan_relation_block(
        [&](std::string_view& next) { return in.next_line(next); },
        [&](std::string_view line) { read.push_back(line); });
    ASSERT_EQ(map.relation_line_count(), read.size()) << text;
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(map.relation_line(i), read[i]) << text << ", line " << i;
      // Equal addresses prove a view of the right place in text, not just equal bytes.
      EXPECT_EQ(map.relation_line(i).data(), read[i].data()) << text;
      // For A,B n runs from 0 to 5: 0 to 2 must give nothing, 3 to 5 the whole line, never a
      // shortened one.
      for (std::size_t n = 0; n < read[i].size() + 3; ++n) {
        const std::optional<std::string_view> within =
            map.relation_line_within(i, n);
        EXPECT_EQ(within.has_value(), read[i].size() <= n)
            << text << ", line " << i << ", " << n << " bytes";
        if (within) {
          EXPECT_EQ(*within, read[i]) << text << ", " << n;
        }
      }
    }
  }
}

TEST(SourceMap, WordOfEachDependency) {
  for (int words : {1, 63, 64, 65, 200, 1000}) {
    std::string text = "A,B\n\n";
    std::vector<std::size_t> expected;  // per dependency, its word
    for (int i = 0; i < words; ++i) {
      // Words 0 to 4 yield 1, 38, 75, 0 and 59 dependencies, so dependency 38 belongs to word 1,
      // 39 to word 2 and 114 to word 4, passing over word 3.
      const int rhs = i % 7 == 3 ? 0 : 1 + (i * 37) % 90;
      text += "A->";
      for (int k = 0; k < rhs; ++k) text += (k == 0 ? "B" : ",B");
      text += '\n';
      expected.insert(expected.end(), static_cast<std::size_t>(rhs),
                      static_cast<std::size_t>(i));
    }
    source_map map;
    parse_input(text, nullptr, &map);
    ASSERT_EQ(map.word_count(), static_cast<std::size_t>(words));
    for (std::size_t d = 0; d < expected.size(); ++d) {
      ASSERT_EQ(map.word_of(static_cast<dep_id>(d)), expected[d])
          << words << " words, dependency " << d;
    }
  }
}

#ifdef __linux__
// Offsets past 4 GiB keep their high half apart: words on either side of
// the boundary, in a sparse mapping that costs no memory.
TEST(SourceMap, WordsPastFourGiB) {
  constexpr std::size_t size = (std::size_t{5} << 30) + 4096;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) GTEST_SKIP() << "no room for a 5 GiB mapping";
  char* bytes = static_cast<char*>(p);
  // The second word starts 2 bytes before 4 GiB and runs across it. Cut to 32 bits, the third
  // offset would be 7 and the last 1 GiB.
  const std::size_t offsets[] = {10, (std::size_t{1} << 32) - 2,
                                 (std::size_t{1} << 32) + 7,
                                 (std::size_t{5} << 30)};
  for (std::size_t at : offsets) {
    bytes[at - 1] = '\n';
    std::copy_n("A->B\n", 5, bytes + at);
  }
  source_map map;
  map.begin({bytes, size});
  for (std::size_t i = 0; i < std::size(offsets); ++i) {
    map.add_word(offsets[i], static_cast<std::uint32_t>(i + 1),
                 static_cast<dep_id>(i));
    map.add_relation_line({bytes + offsets[i], 4});
  }
  for (std::size_t i = 0; i < std::size(offsets); ++i) {
    EXPECT_EQ(map.relation_line(i).data(), bytes + offsets[i]) << i;
    EXPECT_EQ(map.relation_line(i), "A->B") << i;
  }
  // The total is 4, one dependency per word; words are read only after this call.
  map.end(static_cast<dep_id>(std::size(offsets)));
  for (std::size_t i = 0; i < std::size(offsets); ++i) {
    const source_map::word w = map.word_at(i);
    EXPECT_EQ(w.text.data(), bytes + offsets[i]) << i;
    EXPECT_EQ(w.text, "A->B") << i;
    EXPECT_EQ(w.line, i + 1) << i;
  }
  munmap(p, size);
}
#endif

}  // namespace
}  // namespace fdpreserve
