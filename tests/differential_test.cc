// The real readers, report, list operations, closure and preservation test
// against the plain transcription in oracle.cc, on many generated inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "engine.h"
#include "explanation_check.h"
#include "fdpreserve.h"
#include "lossless.h"
#include "lossless_check.h"
#include "normal_form.h"
#include "oracle.h"
#include "printers.h"
#include "readers.h"
#include "repair.h"
#include "report.h"
#include "source_map.h"
#include "tuning.h"
#include "warnings.h"

namespace fdpreserve {
namespace {

// The seeds are fixed, so every run checks the same cases; a run with
// --gtest_random_seed=N adds N to them and checks new ones. A failure names
// the command that reruns it.
unsigned seed_offset() {
  return static_cast<unsigned>(GTEST_FLAG_GET(random_seed));
}

unsigned seed(unsigned base) { return base + seed_offset(); }

std::string rerun_hint() {
  const ::testing::TestInfo* test =
      ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("rerun: fdpreserve_unit_tests --gtest_filter=") +
         test->test_suite_name() + "." + test->name() +
         " --gtest_random_seed=" + std::to_string(seed_offset());
}

#define RERUN_TRACE() SCOPED_TRACE(rerun_hint())

// How many generated cases a test tries: all of them in a normal build, a
// third under the sanitizers, which run the same code to find memory faults
// at many times the cost (the normal run still tries every case).
constexpr int cases(int n) {
#ifdef FDPRESERVE_SANITIZED_RUN
  return n / 3;
#else
  return n;
#endif
}

class generator {
 public:
  explicit generator(unsigned seed) : rng_(seed) {}

  int below(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng_);
  }
  bool chance(int percent) { return below(100) < percent; }

  // A name from a small pool that includes the empty name, so that
  // coincidences (equal sides, repeats) are common.
  std::string name(int pool) {
    static const char* const names[] = {"A", "B", "C", "", "D", "E", "F", "G"};
    return names[below(pool)];
  }

  attr_list names(int pool, int max_len) {
    attr_list list(below(max_len + 1));
    for (std::string& n : list) n = name(pool);
    return list;
  }

  std::string line_end() { return chance(20) ? "\r\n" : "\n"; }

  // An input file as a user might write it, odd words and all.
  std::string input_text() {
    const int pool = 2 + below(6);
    std::string text;
    const int rels = below(5);
    for (int i = 0; i < rels; ++i) {
      const attr_list r = names(pool, 4);
      std::string line;
      for (std::size_t k = 0; k < r.size(); ++k) line += (k ? "," : "") + r[k];
      if (chance(10)) line += chance(50) ? " " : "\r";
      if (line.empty()) line = "A";  // an empty line would end the block
      text += line + line_end();
    }
    if (chance(90)) text += line_end();
    const int words = below(7);
    for (int i = 0; i < words; ++i) {
      if (chance(15)) text += chance(50) ? " \t" : line_end();
      std::string word;
      const int pieces = 1 + below(6);
      for (int k = 0; k < pieces; ++k) {
        static const char* const marks[] = {",", "->", "-", ">", ",,", "->"};
        word += chance(60) ? name(pool) : marks[below(6)];
      }
      if (word.empty()) word = "A";
      text += word;
      if (chance(20)) text += chance(50) ? " comment A->B" : "\tx";
      if (i + 1 < words || chance(70)) text += line_end();
    }
    return text;
  }

  // A dependency set of a chosen shape, to reach every path of the engine.
  void structured(decomposition& d, dep_list& f) {
    const int pool = 2 + below(7);
    d.clear();
    f.clear();
    const int rels = below(7);
    for (int i = 0; i < rels; ++i) d.push_back(names(pool, chance(30) ? 5 : 3));
    const int deps = below(10);
    for (int i = 0; i < deps; ++i) {
      dep x{names(pool, chance(20) ? 0 : 3), name(pool)};
      if (chance(30) && !f.empty())
        x.lhs = f[below(static_cast<int>(f.size()))].lhs;
      if (chance(15) && !f.empty()) x = f[below(static_cast<int>(f.size()))];
      f.push_back(x);
    }
    if (chance(30)) {  // a chain through pairs, with shortcuts
      const int len = 2 + below(pool - 1);
      for (int k = 0; k + 1 < len; ++k) {
        f.push_back({{name(pool)}, name(pool)});
        d.push_back({f.back().lhs[0], f.back().rhs});
      }
    }
    std::shuffle(f.begin(), f.end(), rng_);
    std::shuffle(d.begin(), d.end(), rng_);
  }

 private:
  std::mt19937 rng_;
};

// Whether the words that the explanation walks line up with the parser's
// dependencies: each word's dependencies, in order, with its left side and
// its right-side names, and its line holding it.
::testing::AssertionResult words_line_up(const std::string& text) {
  std::vector<std::string_view> names;
  source_map map;
  const interned_input in = parse_input(text, &names, &map);
  std::istringstream lines(text);
  std::vector<std::string> line_texts;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r' && !lines.eof()) line.pop_back();
    line_texts.push_back(line);
  }
  dep_id next = 0;
  for (std::size_t i = 0; i < map.word_count(); ++i) {
    const source_map::word w = map.word_at(i);
    if (w.line == 0 || w.line > line_texts.size() ||
        line_texts[w.line - 1] != w.line_text ||
        w.line_text.find(w.text) == std::string_view::npos) {
      return ::testing::AssertionFailure()
             << "word " << w.text << " line " << w.line;
    }
    if (w.first != next) return ::testing::AssertionFailure() << "first";
    const dep_list deps = read_dep(std::string(w.text));
    if (deps.size() != w.count) return ::testing::AssertionFailure() << "count";
    for (std::size_t k = 0; k < deps.size(); ++k) {
      std::set<std::string_view> lhs;
      for (attr_id a : in.lhs_of(w.first + k)) lhs.insert(names[a]);
      if (in.dep_lhs[w.first + k] != in.dep_lhs[w.first] ||
          lhs != std::set<std::string_view>(deps[k].lhs.begin(),
                                            deps[k].lhs.end()) ||
          names[in.dep_rhs[w.first + k]] != deps[k].rhs) {
        return ::testing::AssertionFailure() << "dependency " << w.first + k;
      }
    }
    next += w.count;
  }
  if (next != in.dep_count()) return ::testing::AssertionFailure() << "total";
  return ::testing::AssertionSuccess();
}

TEST(Differential, InputFilesReadReportAndVerdict) {
  RERUN_TRACE();
  generator gen(seed(20261220));
  for (int n = 0; n < cases(4000); ++n) {
    const std::string text = gen.input_text();
    SCOPED_TRACE("input: " + ::testing::PrintToString(text));
    std::istringstream oin(text);
    const decomposition od = oracle::read_rels(oin);
    const dep_list of = oracle::read_deps(oin);
    std::istringstream in(text);
    const decomposition d = read_rels(in);
    const dep_list f = read_deps(in);
    ASSERT_EQ(d, od);
    ASSERT_EQ(f, of);

    const bool expected = oracle::megorzi(od, of);
    ASSERT_EQ(megorzi(d, f), expected);
    ASSERT_EQ(preserves(parse_input(text)), expected);
    // Each line after the sub-schemas twice in a row: the same dependencies,
    // the same verdict (the verdict alone reads a repeated word once).
    std::string doubled;
    bool in_block = true;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string line = text.substr(at, end - at);
      if (in_block) {
        doubled += line;
        in_block = line != "\n" && line != "\r\n";
      } else {
        if (line.back() != '\n') line += '\n';
        doubled += line + line;
      }
      at = end;
    }
    ASSERT_EQ(preserves(parse_input(doubled)), expected)
        << "doubled: " << ::testing::PrintToString(doubled);
    ASSERT_EQ(report_text(text, expected, "\n"),
              oracle::report(text, expected));
    ASSERT_TRUE(words_line_up(text));
  }
}

// Whether megorzi and the explainer agree with the transcription on d and
// f; counts the preserving cases in preserved.
::testing::AssertionResult same_verdict(const decomposition& d,
                                        const dep_list& f, int& preserved) {
  const bool expected = oracle::megorzi(d, f);
  preserved += expected;
  if (megorzi(d, f) != expected) {
    return ::testing::AssertionFailure()
           << "verdict differs from the transcription's (" << expected
           << ") for d: " << ::testing::PrintToString(d)
           << " f: " << ::testing::PrintToString(f);
  }
  // Under a constant hash every side and reached set shares one bucket, so
  // only the full comparisons tell them apart.
  const analysis colliding =
      analyse(intern(d, f),
              [](std::span<const attr_id>) -> std::uint64_t { return 0; });
  std::vector<std::size_t> lost;
  const interned_input in = intern(d, f);
  for (const lost_growth& g : colliding.lost) {
    for (dep_id i = 0; i < in.dep_count(); ++i) {
      if (in.dep_lhs[i] == g.side &&
          std::binary_search(colliding.missed(g).begin(),
                             colliding.missed(g).end(), in.dep_rhs[i])) {
        lost.push_back(i);
      }
    }
  }
  std::sort(lost.begin(), lost.end());
  if (lost != lost_dependencies(d, f)) {
    return ::testing::AssertionFailure()
           << "lost list differs under a constant hash for d: "
           << ::testing::PrintToString(d)
           << " f: " << ::testing::PrintToString(f);
  }
  if (const std::string p = explanation_problem(d, f); !p.empty()) {
    return ::testing::AssertionFailure()
           << p << " for d: " << ::testing::PrintToString(d)
           << " f: " << ::testing::PrintToString(f);
  }
  return ::testing::AssertionSuccess();
}

TEST(Differential, StructuredVerdicts) {
  RERUN_TRACE();
  generator gen(seed(7));
  decomposition d;
  dep_list f;
  int preserved = 0;
  for (int n = 0; n < cases(6000); ++n) {
    gen.structured(d, f);
    ASSERT_TRUE(same_verdict(d, f, preserved));
  }
  // Both verdicts must be well represented for the comparison to mean much.
  EXPECT_GT(preserved, cases(6000) / 6);
  EXPECT_LT(preserved, cases(6000) * 5 / 6);
}

// The lossless-join test against the plain chase, with every certificate
// replayed; both verdicts of the chase, and counterexamples with shared
// values, must come up for the comparison to mean much.
TEST(Differential, LosslessJoin) {
  RERUN_TRACE();
  generator gen(seed(31));
  decomposition d;
  dep_list f;
  int lossless = 0, chased = 0, chased_lossless = 0, shared = 0, left_out = 0;
  for (int n = 0; n < cases(6000); ++n) {
    gen.structured(d, f);
    if (n % 2 == 1) {
      // Few names, each in a sub-schema, dependencies across them, and a
      // sub-schema of the names on no right side and a few more: often a
      // key of a decomposition that does not preserve, which the chase
      // decides.
      const int pool = 3 + gen.below(4);
      d.assign(2 + gen.below(3), {});
      for (attr_list& r : d) r = gen.names(pool, 3);
      f.clear();
      for (int k = 2 + gen.below(5); k > 0; --k)
        f.push_back({gen.names(pool, 2), gen.name(pool)});
      attr_list key = gen.names(pool, 1);
      for (const dep& x : f) {
        for (const std::string& a : x.lhs) {
          if (std::none_of(f.begin(), f.end(),
                           [&](const dep& y) { return y.rhs == a; }))
            key.push_back(a);
        }
        attr_list used = x.lhs;
        used.push_back(x.rhs);
        for (const std::string& a : used) {
          if (std::none_of(d.begin(), d.end(), [&](const attr_list& r) {
                return std::find(r.begin(), r.end(), a) != r.end();
              }))
            d[gen.below(static_cast<int>(d.size()))].push_back(a);
        }
      }
      d.push_back(key);
    }
    std::vector<std::string_view> names;
    const interned_input in = intern(d, f, &names);
    std::vector<rule> rules;
    const bool preserved = preserves(in, nullptr, &rules);
    const lossless_result r =
        test_lossless(in, nullptr, preserved, rules, true);
    ASSERT_EQ(r.lossless, oracle::lossless_join(d, f))
        << ::testing::PrintToString(d) << ::testing::PrintToString(f);
    ASSERT_EQ(lossless_problem(in, r, preserved), "")
        << ::testing::PrintToString(d) << ::testing::PrintToString(f);
    lossless += r.lossless ? 1 : 0;
    if (r.by == lossless_result::reason::chase) {
      ++chased;
      chased_lossless += r.lossless ? 1 : 0;
    }
    for (const counterexample_row& row : r.rows)
      shared += row.shared.empty() ? 0 : 1;
    // The same as a file, which the tool's parser reads with the names of
    // no dependency left out of the sub-schemas.
    std::string text;
    for (const attr_list& rel : d) {
      std::string line;
      for (std::size_t k = 0; k < rel.size(); ++k)
        line += (k ? "," : "") + rel[k];
      text += line + "\n";
      if (line.empty()) text.clear();  // would end the sub-schemas
      if (line.empty()) break;
    }
    if (text.empty()) continue;
    text += "\n";
    for (const dep& x : f) {
      if (x.rhs.empty()) continue;  // "A->" yields no dependency
      for (std::size_t k = 0; k < x.lhs.size(); ++k)
        text += (k ? "," : "") + x.lhs[k];
      text += "->" + x.rhs + "\n";
    }
    std::istringstream stream(text);
    const decomposition read_d = read_rels(stream);
    const dep_list read_f = read_deps(stream);
    std::vector<std::string_view> parsed_names;
    dropped_names dropped;
    const interned_input parsed =
        parse_input(text, &parsed_names, nullptr, &dropped);
    std::vector<rule> parsed_rules;
    const bool parsed_preserved = preserves(parsed, nullptr, &parsed_rules);
    const lossless_result p =
        test_lossless(parsed, &dropped, parsed_preserved, parsed_rules, true);
    ASSERT_EQ(p.lossless, oracle::lossless_join(read_d, read_f)) << text;
    ASSERT_EQ(lossless_problem(parsed, p, parsed_preserved, &dropped, &read_d,
                               parsed_names),
              "")
        << text;
    left_out += p.by == lossless_result::reason::not_all_held ? 1 : 0;
    for (const counterexample_row& row : p.rows) left_out += row.left_out;
  }
  EXPECT_GT(left_out, cases(6000) / 100);
  EXPECT_GT(lossless, cases(6000) / 10);
  EXPECT_GT(chased_lossless, cases(6000) / 200);
  EXPECT_GT(chased - chased_lossless, cases(6000) / 100);
  EXPECT_GT(shared, cases(6000) / 100);
}

// Why a repair plan for d and f (interned into in with names) is wrong, or
// "": each added sub-schema, alone with d, keeps every dependency it is
// chosen for and loses one when a name of its part is dropped; it holds only
// names of d's sub-schemas; with all of them, exactly the unrepaired
// dependencies are lost, each needing a name that is in no sub-schema.
std::string repair_problem(const decomposition& d, const interned_input& in,
                           std::span<const std::string_view> names,
                           const repair_plan& plan, decomposition& repaired) {
  const dep_list f = [&] {
    dep_list out;
    for (dep_id k = 0; k < in.dep_count(); ++k) {
      attr_list lhs;
      for (attr_id a : in.lhs_of(k)) lhs.emplace_back(names[a]);
      out.push_back({lhs, std::string(names[in.dep_rhs[k]])});
    }
    return out;
  }();
  auto named = [&](std::span<const attr_id> ids) {
    attr_list out;
    for (attr_id a : ids) out.emplace_back(names[a]);
    return out;
  };
  auto in_d = [&](const std::string& a) {
    return std::any_of(d.begin(), d.end(),
                       [&](const attr_list& r) { return oracle::eleme(a, r); });
  };
  auto keeps = [&](decomposition with, const attr_list& s, dep_id k) {
    with.push_back(s);
    return oracle::eleme(f[k].rhs, oracle::grow(with, f, f[k].lhs));
  };
  repaired = d;
  for (const added_sub_schema& a : plan.added) {
    const attr_list s = named(a.names);
    for (const std::string& x : s) {
      if (!in_d(x)) return "an added sub-schema holds " + x;
    }
    for (dep_id k : a.keeps) {
      if (keeps(d, s, k)) continue;
      return "an added sub-schema does not keep dependency " +
             std::to_string(k);
    }
    for (attr_id y : a.part) {
      attr_list smaller = s;
      smaller.erase(std::find(smaller.begin(), smaller.end(), names[y]));
      if (std::all_of(a.keeps.begin(), a.keeps.end(),
                      [&](dep_id k) { return keeps(d, smaller, k); })) {
        return "an added sub-schema keeps as much without " +
               std::string(names[y]);
      }
    }
    repaired.push_back(s);
  }
  std::size_t lost = 0;
  for (dep_id k = 0; k < in.dep_count(); ++k) {
    const bool kept =
        oracle::eleme(f[k].rhs, oracle::grow(repaired, f, f[k].lhs));
    const auto u =
        std::find_if(plan.not_repaired.begin(), plan.not_repaired.end(),
                     [&](const unrepaired& x) { return x.dep == k; });
    if (kept == (u != plan.not_repaired.end())) {
      return "dependency " + std::to_string(k) +
             (kept ? " is kept, but not repaired" : " is still lost");
    }
    if (!kept) {
      ++lost;
      if (in_d(std::string(names[u->name])))
        return "an unrepaired dependency names a sub-schema's name";
    }
  }
  if (lost != plan.lost_after) return "lost_after is wrong";
  return "";
}

// Every repair is checked against the plain definitions: the added
// sub-schemas (repair_problem), and for a lossy join the key.
TEST(Differential, Repairs) {
  RERUN_TRACE();
  generator gen(seed(37));
  decomposition d;
  dep_list f;
  int added = 0, merged = 0, unrepaired_count = 0, keys = 0, long_keys = 0;
  for (int n = 0; n < cases(4000); ++n) {
    gen.structured(d, f);
    // Most names of dependencies in some sub-schema, and some, as a typo
    // would be, in none.
    for (const dep& x : f) {
      attr_list used = x.lhs;
      used.push_back(x.rhs);
      for (const std::string& a : used) {
        if (!d.empty() && gen.chance(80) &&
            std::none_of(d.begin(), d.end(), [&](const attr_list& r) {
              return oracle::eleme(a, r);
            }))
          d[gen.below(static_cast<int>(d.size()))].push_back(a);
      }
    }
    if (n % 3 == 0 && !f.empty())
      f[gen.below(static_cast<int>(f.size()))].lhs.emplace_back("x");
    std::vector<std::string_view> names;
    interned_input in = intern(d, f, &names);
    const explanation ex(in, false, true);
    // The test again on every dependency, with no hint to start from: the
    // same as the analysis.
    std::vector<dep_id> every(in.dep_count()), lost_before;
    for (dep_id k = 0; k < in.dep_count(); ++k) {
      every[k] = k;
      if (ex.lost(k)) lost_before.push_back(k);
    }
    ASSERT_EQ(lost_among(in, ex.closure_rules(), every), lost_before)
        << ::testing::PrintToString(d) << ::testing::PrintToString(f);
    const repair_plan plan = plan_repairs(in, ex);
    decomposition repaired;
    ASSERT_EQ(repair_problem(d, in, names, plan, repaired), "")
        << ::testing::PrintToString(d) << ::testing::PrintToString(f);
    added += plan.added.empty() ? 0 : 1;
    for (const added_sub_schema& a : plan.added)
      merged += a.keeps.size() > 1 ? 1 : 0;
    unrepaired_count += plan.not_repaired.empty() ? 0 : 1;

    const lossless_result before =
        test_lossless(in, nullptr, ex.preserved(), ex.closure_rules(), false);
    if (before.lossless) continue;
    const key_repair key =
        repair_join(in, plan, nullptr, {}, ex.closure_rules());
    if (!key.added) {
      ASSERT_EQ(key.join.lossless, oracle::lossless_join(repaired, f))
          << ::testing::PrintToString(d) << ::testing::PrintToString(f);
      continue;
    }
    ++keys;
    attr_list all;
    for (const attr_list& r : d) all = oracle::unio(all, r);
    for (const dep& x : f)
      all = oracle::unio(oracle::uniostr(all, x.rhs), x.lhs);
    attr_list k;
    for (attr_id a : key.key) k.emplace_back(names[a]);
    ASSERT_TRUE(oracle::resze(all, oracle::lezart(f, k)));
    ASSERT_TRUE(key.reduced);
    for (std::size_t i = 0; i < k.size(); ++i) {
      attr_list smaller = k;
      smaller.erase(smaller.begin() + static_cast<std::ptrdiff_t>(i));
      ASSERT_FALSE(oracle::resze(all, oracle::lezart(f, smaller)))
          << "key without " << k[i] << ::testing::PrintToString(d)
          << ::testing::PrintToString(f);
    }
    long_keys += k.size() > 1 ? 1 : 0;
    repaired.push_back(k);
    ASSERT_EQ(key.join.lossless, oracle::lossless_join(repaired, f));
    if (plan.lost_after == 0) {
      ASSERT_TRUE(key.join.lossless);
    }
  }
  EXPECT_GT(added, cases(4000) / 8);
  EXPECT_GT(merged, cases(4000) / 25);
  EXPECT_GT(unrepaired_count, cases(4000) / 25);
  EXPECT_GT(keys, cases(4000) / 8);
  EXPECT_GT(long_keys, cases(4000) / 8);
}

// Every claim of the normal forms checked against the definitions, subset
// by subset: keys, prime names and form equal the oracle's; each witness
// holds, has no superkey on its left and breaks its form; the cover holds,
// is equivalent to the projection, has reduced left sides and nothing
// redundant; each derivation fires in order and ends at its right side.
TEST(Differential, NormalForms) {
  RERUN_TRACE();
  generator gen(seed(41));
  decomposition d;
  dep_list f;
  int forms[5] = {0, 0, 0, 0, 0};
  for (int n = 0; n < cases(1500); ++n) {
    gen.structured(d, f);
    // Text without the empty name, which a word cannot spell alone.
    auto spelled = [](std::string& a) {
      if (a.empty()) a = "H";
    };
    for (attr_list& r : d) std::for_each(r.begin(), r.end(), spelled);
    std::erase_if(d, [](const attr_list& r) { return r.empty(); });
    for (dep& x : f) {
      std::for_each(x.lhs.begin(), x.lhs.end(), spelled);
      spelled(x.rhs);
    }
    std::string text;
    for (const attr_list& r : d) {
      for (std::size_t k = 0; k < r.size(); ++k) text += (k ? "," : "") + r[k];
      text += "\n";
    }
    text += "\n";
    for (const dep& x : f) {
      for (std::size_t k = 0; k < x.lhs.size(); ++k)
        text += (k ? "," : "") + x.lhs[k];
      text += "->" + x.rhs + "\n";
    }
    SCOPED_TRACE(text);
    std::vector<std::string_view> names;
    source_map map;
    const interned_input in = parse_input(text, &names, &map);
    const explanation ex(in, false, true);
    const normal_form_report report =
        analyse_normal_forms(text, in, names, map, ex.closure_rules(), true);
    auto listed = [&](std::span<const attr_id> ids,
                      std::span<const std::string_view> more = {}) {
      attr_list out;
      for (attr_id a : ids) out.emplace_back(names[a]);
      for (std::string_view a : more) out.emplace_back(a);
      return out;
    };
    auto check = [&](const attr_list& r, const schema_normal_form& s,
                     std::span<const std::string_view> left_out) {
      ASSERT_EQ(s.how, schema_normal_form::outcome::analysed);
      const oracle::normal_form want = oracle::normal_form_of(r, f);
      std::vector<attr_list> keys;
      for (const std::vector<attr_id>& k : s.keys) {
        keys.push_back(listed(k, left_out));
        std::sort(keys.back().begin(), keys.back().end());
      }
      std::sort(keys.begin(), keys.end());
      ASSERT_EQ(keys, want.keys);
      ASSERT_EQ(s.key_count, keys.size());
      attr_list prime = listed(s.prime, left_out);
      std::sort(prime.begin(), prime.end());
      ASSERT_EQ(prime, want.prime);
      ASSERT_EQ(static_cast<int>(s.form), want.form);
      ++forms[want.form];
      auto holds = [&](held_view h) {
        const attr_list lhs = listed(h.lhs);
        ASSERT_TRUE(oracle::eleme(std::string(names[h.rhs]), r));
        ASSERT_TRUE(oracle::resze(lhs, r));
        ASSERT_FALSE(oracle::eleme(std::string(names[h.rhs]), lhs));
        ASSERT_TRUE(
            oracle::eleme(std::string(names[h.rhs]), oracle::lezart(f, lhs)));
        std::set<attr_id> z(h.lhs.begin(), h.lhs.end());
        for (dep_id by : h.by) {
          for (attr_id a : in.lhs_of(by)) ASSERT_TRUE(z.contains(a));
          z.insert(in.dep_rhs[by]);
        }
        ASSERT_TRUE(z.contains(h.rhs));
        ASSERT_FALSE(h.by.empty());
        ASSERT_EQ(in.dep_rhs[h.by.back()], h.rhs);
      };
      dep_list cover;
      for (const held_view h : s.cover) {
        holds(h);
        cover.push_back({listed(h.lhs), std::string(names[h.rhs])});
        for (std::size_t i = 0; i < h.lhs.size(); ++i) {
          attr_list smaller = listed(h.lhs);
          smaller.erase(smaller.begin() + static_cast<std::ptrdiff_t>(i));
          ASSERT_FALSE(
              oracle::eleme(cover.back().rhs, oracle::lezart(f, smaller)));
        }
      }
      for (std::size_t i = 0; i < cover.size(); ++i) {
        dep_list others = cover;
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
        ASSERT_FALSE(
            oracle::eleme(cover[i].rhs, oracle::lezart(others, cover[i].lhs)));
      }
      const std::size_t width = r.size();
      for (std::size_t m = 0; m < (std::size_t{1} << width); ++m) {
        attr_list x;
        for (std::size_t i = 0; i < width; ++i)
          if ((m >> i) & 1) x.push_back(r[i]);
        auto in_r = [&](const dep_list& by) {
          attr_list z = oracle::metszet(r, oracle::lezart(by, x));
          std::sort(z.begin(), z.end());
          return z;
        };
        ASSERT_EQ(in_r(cover), in_r(f));
      }
      for (const nf_witness& w : s.witnesses) {
        holds(w.dep.view());
        const attr_list lhs = listed(w.dep.lhs);
        ASSERT_FALSE(oracle::superkey(r, f, lhs));
        attr_list closure = listed(w.closure);
        std::sort(closure.begin(), closure.end());
        attr_list want_closure = oracle::metszet(oracle::lezart(f, lhs), r);
        std::sort(want_closure.begin(), want_closure.end());
        want_closure.erase(
            std::unique(want_closure.begin(), want_closure.end()),
            want_closure.end());
        ASSERT_EQ(closure, want_closure);
        const std::string a(names[w.dep.rhs]);
        if (w.breaks != normal_form::boyce_codd) {
          ASSERT_FALSE(oracle::eleme(a, want.prime));
        }
        if (w.breaks == normal_form::second) {
          attr_list key = listed(w.key, left_out);
          std::sort(key.begin(), key.end());
          ASSERT_TRUE(
              std::binary_search(want.keys.begin(), want.keys.end(), key));
          ASSERT_TRUE(oracle::resze(lhs, key));
          ASSERT_LT(lhs.size(), key.size());
        }
      }
    };
    attr_list whole;
    for (const attr_list& r : d) whole = oracle::unio(whole, r);
    for (const dep& x : f)
      whole = oracle::unio(oracle::uniostr(whole, x.rhs), x.lhs);
    check(whole, report.relation, report.relation_left_out);
    if (HasFatalFailure()) return;
    for (std::size_t i = 0; i < d.size(); ++i) {
      check(d[i], report.schemas[i], report.left_out[i]);
      if (HasFatalFailure()) return;
    }
  }
  for (int form = 1; form <= 4; ++form)
    EXPECT_GT(forms[form], cases(1500) / 150) << form;
}

// Well-formed files raise no warning: every dependency name in a sub-schema,
// one dependency per line, comments of several words after some of them.
TEST(Differential, WellFormedInputsRaiseNoWarning) {
  RERUN_TRACE();
  std::mt19937 rng(seed(41));
  auto below = [&](int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
  };
  static const char* const comments[] = {"  see above", "\t# from the design",
                                         "  A is the key here", ""};
  for (int n = 0; n < cases(2000); ++n) {
    const int pool = 2 + below(8);
    auto name = [&] {
      return std::string(1, static_cast<char>('A' + below(pool)));
    };
    std::string text;
    std::vector<std::string> lines;
    for (int r = 1 + below(5); r > 0; --r) {
      std::string line = name();
      for (int k = below(4); k > 0; --k) line += "," + name();
      lines.push_back(line);
    }
    std::string deps;
    for (int k = below(8); k > 0; --k) {
      std::string lhs = name();
      if (below(3) == 0) lhs += "," + name();
      const std::string rhs = name();
      deps.append(lhs).append("->").append(rhs).append(comments[below(4)]);
      deps += '\n';
      lines.push_back(lhs);  // so every name is in a sub-schema
      lines.back().append(",").append(rhs);
    }
    for (const std::string& l : lines) text += l + "\n";
    text += "\n" + deps;
    std::vector<std::string_view> names;
    source_map map;
    const interned_input in = parse_input(text, &names, &map);
    find_warnings(map, in, names, [&](const warning& w) {
      ADD_FAILURE() << kind_name(w.kind) << " at line " << w.line << " of\n"
                    << text;
    });
  }
}

// Larger inputs of the shapes the engine has paths for: long chains with
// shortcuts (and a link missing), cycles that only the growth through the
// sub-schemas can close, and many overlapping sub-schemas.
TEST(Differential, ChainsCyclesAndManySchemas) {
  RERUN_TRACE();
  std::mt19937 rng(seed(2027));
  auto below = [&](int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
  };
  auto a = [](int i) {
    std::string name = "A";
    name += std::to_string(i);
    return name;
  };
  int preserved = 0;
  for (int n = 0; n < cases(300); ++n) {
    decomposition d;
    dep_list f;
    const int len = 3 + below(8);
    switch (n % 3) {
      case 0:  // chain with shortcuts; sometimes one link has no sub-schema
        for (int i = 0; i + 1 < len; ++i) {
          f.push_back({{a(i)}, a(i + 1)});
          d.push_back({a(i), a(i + 1)});
        }
        for (int k = 0; k < len; ++k) {
          const int i = below(len - 1);
          f.push_back({{a(i)}, a(i + 1 + below(len - 1 - i))});
        }
        if (below(2) == 0)
          d.erase(d.begin() + below(static_cast<int>(d.size())));
        break;
      case 1:  // a cycle whose closing dependency lies in no sub-schema
        for (int i = 0; i < len; ++i) f.push_back({{a(i)}, a((i + 1) % len)});
        for (int i = 0; i + 1 < len; ++i) d.push_back({a(i), a(i + 1)});
        if (below(3) == 0) f.push_back({{a(0), a(len - 1)}, a(len / 2)});
        if (below(3) == 0)
          d.erase(d.begin() + below(static_cast<int>(d.size())));
        break;
      default:  // many overlapping sub-schemas over few names
        for (int k = 0; k < 15; ++k) {
          attr_list r;
          for (int j = 0, m = 1 + below(3); j < m; ++j)
            r.push_back(a(below(8)));
          d.push_back(r);
        }
        for (int k = 0; k < 12; ++k) {
          attr_list lhs;
          for (int j = 0, m = below(3); j < m; ++j) lhs.push_back(a(below(8)));
          f.push_back({lhs, a(below(8))});
        }
        break;
    }
    std::shuffle(f.begin(), f.end(), rng);
    std::shuffle(d.begin(), d.end(), rng);
    ASSERT_TRUE(same_verdict(d, f, preserved));
  }
  EXPECT_GT(preserved, cases(300) / 6);
  EXPECT_LT(preserved, cases(300) * 5 / 6);
}

// Many and long names: more than a 64-bit signature has bits, names that
// share a long prefix or differ only in trailing NUL bytes, and sub-schemas
// of up to 200 names, read from the bytes of an input file.
TEST(Differential, ManyLongNamesAndLargeSchemas) {
  RERUN_TRACE();
  std::mt19937 rng(seed(64));
  auto below = [&](int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
  };
  int preserved = 0;
  for (int n = 0; n < cases(400); ++n) {
    const int pool = 40 + below(160);
    std::vector<std::string> names;
    for (int i = 0; i < pool; ++i) {
      static const char* const prefixes[] = {
          "A", "attribute_with_a_long_shared_prefix_"};
      if (i % 3 < 2) {
        names.push_back(std::to_string(i).insert(0, prefixes[i % 3]));
      } else {
        names.push_back(std::string(static_cast<std::size_t>(i / 3), '\0')
                            .insert(0, 1, 'N'));
      }
    }
    // Names from one of the sub-schemas (so that many dependencies hold),
    // or from all of them.
    std::vector<std::vector<int>> rels(1 + below(6));
    for (std::size_t r = 0; r < rels.size(); ++r) {
      const int size = r == 0 ? pool / 2 + below(pool / 2) : 1 + below(4);
      for (int k = 0; k < size; ++k) rels[r].push_back(below(pool));
    }
    auto join = [&](const std::vector<int>& from, int count) {
      std::string out;
      for (int k = 0; k < count; ++k) {
        if (k > 0) out += ',';
        out += names[from.empty() || below(5) == 0
                         ? below(pool)
                         : from[below(static_cast<int>(from.size()))]];
      }
      return out;
    };
    std::string text;
    for (const std::vector<int>& r : rels) {
      text += join(r, static_cast<int>(r.size())) + "\n";
    }
    text += "\n";
    for (int k = 0, deps = 1 + below(5); k < deps; ++k) {
      const std::vector<int>& from = rels[below(static_cast<int>(rels.size()))];
      text += join(from, below(3)) + "->" + join(from, 1 + below(2)) + "\n";
    }
    SCOPED_TRACE("input: " + ::testing::PrintToString(text));
    std::istringstream oin(text);
    const decomposition od = oracle::read_rels(oin);
    const dep_list of = oracle::read_deps(oin);
    const bool expected = oracle::megorzi(od, of);
    preserved += expected;
    ASSERT_EQ(preserves(parse_input(text)), expected);
    ASSERT_EQ(megorzi(od, of), expected);
  }
  EXPECT_GT(preserved, cases(400) * 3 / 20);
  EXPECT_LT(preserved, cases(400) * 17 / 20);
}

// Small versions of the shapes that the growth's shortcuts are for: a path
// grown back step by step, a hub of equivalent names with cycles tied to it,
// names equivalent to a key with composite dependencies, one long word,
// rules that imply one another inside sub-schemas, and duplicates; each with
// a link sometimes missing.
// The random inputs again with every shortcut past its threshold at once:
// every name popular, every sub-schema large, every closure short, every
// leaf cheap and every lookup fetched ahead, so that small inputs take the
// branches of large ones;
// and with no cone, or a tiny one, so that step 2's closures decide (small
// inputs otherwise have cones small enough to decide them all).
TEST(Differential, ShortcutsPastTheirThresholds) {
  RERUN_TRACE();
  const tuning saved = tuned();
  for (const tuning& t :
       {tuning{0, 0, 0, 1, 1000, 0, 0, 0}, tuning{1, 1, 2, 3, 1000, 6, 1, 1},
        tuning{0, 1, 1, 2, 0, 256, 0}, tuning{32, 32, 16, 64, 64, 0, 0}}) {
    tuned() = t;
    generator gen(seed(20261221));
    int preserved = 0;
    for (int n = 0; n < cases(1500); ++n) {
      const std::string text = gen.input_text();
      std::istringstream in(text);
      const decomposition d = read_rels(in);
      const dep_list f = read_deps(in);
      ASSERT_EQ(preserves(parse_input(text)), oracle::megorzi(d, f))
          << ::testing::PrintToString(text);
      ASSERT_TRUE(same_verdict(d, f, preserved));
    }
    EXPECT_GT(preserved, 0);
  }
  tuned() = saved;
}

// Keys with a rule to each of many names, and tests through them (as the
// keytests shape), with closures so short that every one asks its cone:
// the verdict, and each derivation that a cone gives, checked.
TEST(Differential, ConesThroughKeys) {
  RERUN_TRACE();
  const tuning saved = tuned();
  tuned().cone_after = 1;
  tuned().short_closure = 1;
  tuned().cone = 48;
  std::mt19937 rng(seed(21));
  auto below = [&](int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
  };
  auto a = [](const char* p, int i) { return p + std::to_string(i); };
  int preserved = 0;
  for (int n = 0; n < cases(300); ++n) {
    decomposition d;
    dep_list f;
    const int keys = 1 + below(2), len = 2 + below(5);
    const int odd = below(2) == 0 ? below(len) : -1;  // a lost one, maybe
    for (int i = 0; i < len; ++i) {
      const std::string k = a("K", below(keys));
      d.push_back({k, a("B", i)});
      f.push_back({{k}, a("B", i)});
      attr_list home{a("B", i), a("C", i), a("G", i)};
      if (i == odd && below(2) == 0) home.pop_back();  // G outside
      d.push_back(home);
      f.push_back({{a("B", i), a("C", i)}, a("G", i)});
      if (below(2) == 0) f.push_back({{a("G", i)}, a("B", below(len))});
      f.push_back({{k, a("C", i == odd ? below(len) : i)}, a("G", i)});
    }
    std::shuffle(f.begin(), f.end(), rng);
    ASSERT_TRUE(same_verdict(d, f, preserved));
  }
  tuned() = saved;
  EXPECT_GT(preserved, 0);
  EXPECT_LT(preserved, cases(300));
}

TEST(Differential, ShapesOfTheGrowth) {
  RERUN_TRACE();
  std::mt19937 rng(seed(11));
  auto below = [&](int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
  };
  auto a = [](const char* p, int i) {
    std::string name = p;
    name += std::to_string(i);
    return name;
  };
  int preserved = 0;
  // Lengths that reach every branch at a few seconds' cost under the
  // sanitizers: the transcription's cost grows with a high power of the
  // size. The large shapes are make bench's.
  static constexpr int longest[8] = {6, 2, 6, 6, 2, 6, 4, 3};
  for (int n = 0; n < cases(240); ++n) {
    decomposition d;
    dep_list f;
    const int len = 2 + below(longest[n % 8]);
    switch (n % 8) {
      case 6:  // sub-schemas {C,Qi}: Qi from Y alone, or from C and Y
      case 7: {
        const bool from_both = n % 8 == 7;
        for (int i = 0; i < len; ++i) d.push_back({"C", a("Q", i)});
        d.push_back({"C", "H0"});
        f.push_back({{"C"}, "H0"});
        for (int i = 0; i + 1 < len; ++i) {
          d.push_back({a("H", i), a("H", i + 1)});
          f.push_back({{a("H", i)}, a("H", i + 1)});
        }
        d.push_back({"C", "Y"});
        f.push_back({{"C"}, "Y"});
        for (int i = 0; i < len; ++i) {
          if (from_both) {
            f.push_back({{"C", "Y"}, a("Q", i)});
          } else {
            d.push_back({"Y", a("Q", i)});
            f.push_back({{"Y"}, a("Q", i)});
          }
        }
        d.push_back({"A", "B"});
        d.push_back({"B", "C"});
        f.push_back({{"A"}, "B"});
        f.push_back({{"B"}, "C"});
        f.push_back({{"C"}, "A"});
        if (below(2) == 0) f.push_back({{"C"}, "L"});
        break;
      }
      case 0:  // path, then Aj->A0
        for (int i = 0; i < len; ++i) {
          d.push_back({a("A", i), a("A", i + 1), a("D", i)});
          f.push_back({{a("A", i)}, a("A", i + 1)});
        }
        for (int j = 2; j <= len; ++j) f.push_back({{a("A", j)}, "A0"});
        if (below(2) == 0) f.push_back({{"A0"}, "E"});
        break;
      case 1:  // hub
        for (int i = 0; i < len; ++i) {
          d.push_back({"K", a("S", i), a("D", i)});
          f.push_back({{"K"}, a("S", i)});
          f.push_back({{a("S", i)}, "K"});
        }
        for (int j = 0; j < 1 + len / 2; ++j) {
          d.push_back({a("A", j), a("B", j)});
          d.push_back({a("B", j), a("C", j)});
          d.push_back({a("C", j), "K"});
          f.push_back({{a("A", j)}, a("B", j)});
          f.push_back({{a("B", j)}, a("C", j)});
          f.push_back({{a("C", j)}, a("A", j)});
          f.push_back({{a("C", j)}, "K"});
          f.push_back({{"K"}, a("C", j)});
        }
        break;
      case 2:  // key equivalence with composite dependencies
        for (int i = 0; i < len; ++i) {
          d.push_back({"K", a("S", i)});
          f.push_back({{"K"}, a("S", i)});
          if (below(4) != 0) f.push_back({{a("S", i)}, "K"});
        }
        for (int k = 0; k < len; ++k) {
          f.push_back(
              {{a("S", below(len)), a("S", below(len))}, a("S", below(len))});
        }
        break;
      case 3: {  // one long word
        attr_list lhs, all;
        for (int i = 0; i < len; ++i) {
          lhs.push_back(a("X", i));
          all.push_back(a("X", i));
          all.push_back(a("B", i));
        }
        if (below(3) == 0) all.pop_back();
        d.push_back(all);
        for (int i = 0; i < len; ++i) f.push_back({lhs, a("B", i)});
        break;
      }
      case 4:  // rules inside sub-schemas that imply one another
        d.push_back({"X", "C1"});
        f.push_back({{"X"}, "C1"});
        for (int i = 1; i <= len; ++i) {
          d.push_back({a("C", i), a("C", i + 1)});
          f.push_back({{a("C", i)}, a("C", i + 1)});
          d.push_back({"X", a("E", i)});
          f.push_back({{"X"}, a("E", i)});
          if (below(2) == 0) f.push_back({{"X"}, a("C", i + 1)});
          f.push_back({{a("E", i), "X"}, "C1"});
          f.push_back({{a("C", i), "X"}, a("E", 1 + below(len))});
        }
        break;
      default:  // duplicates of a chain's end to end
        for (int i = 0; i + 1 < len; ++i) {
          d.push_back({a("A", i), a("A", i + 1)});
          f.push_back({{a("A", i)}, a("A", i + 1)});
        }
        for (int k = 0; k < len; ++k) f.push_back({{"A0"}, a("A", len - 1)});
        break;
    }
    if (below(3) == 0 && d.size() > 1) {
      d.erase(d.begin() + below(static_cast<int>(d.size())));
    }
    if (n % 8 != 0 && below(2) == 0) std::shuffle(f.begin(), f.end(), rng);
    std::shuffle(d.begin(), d.end(), rng);
    ASSERT_TRUE(same_verdict(d, f, preserved));
  }
  EXPECT_GT(preserved, cases(240) / 6);
  EXPECT_LT(preserved, cases(240) * 5 / 6);
}

TEST(Differential, ListOperationsAndClosure) {
  RERUN_TRACE();
  generator gen(seed(99));
  decomposition d;
  dep_list f;
  for (int n = 0; n < cases(4000); ++n) {
    const attr_list a = gen.names(5, 5);
    const attr_list b = gen.names(5, 5);
    const std::string s = gen.name(5);
    SCOPED_TRACE(::testing::PrintToString(a) + " " +
                 ::testing::PrintToString(b));
    ASSERT_EQ(unio(a, b), oracle::unio(a, b));
    ASSERT_EQ(uniostr(a, s), oracle::uniostr(a, s));
    ASSERT_EQ(metszet(a, b), oracle::metszet(a, b));
    ASSERT_EQ(resze(a, b), oracle::resze(a, b));
    ASSERT_EQ(eleme(s, a), oracle::eleme(s, a));
    gen.structured(d, f);
    if (!f.empty()) {
      const dep x = f[gen.below(static_cast<int>(f.size()))];
      ASSERT_EQ(minusz(f, x), oracle::minusz(f, x));
    }
    ASSERT_EQ(lezart(f, a), oracle::lezart(f, a))
        << ::testing::PrintToString(f);
  }
}

}  // namespace
}  // namespace fdpreserve
