#include "readers.h"

#include <algorithm>
#include <istream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "fdpreserve.h"
#include "format.h"
#include "hash.h"
#include "name_table.h"
#include "tuning.h"

namespace fdpreserve {

attr_list read_rel(const std::string& line) {
  attr_list names;
  format::split_relation_line(
      line, [&](std::string_view name) { names.emplace_back(name); });
  return names;
}

decomposition read_rels(std::istream& in) {
  decomposition rels;
  std::string raw;
  auto next_line = [&](std::string_view& line) {
    if (!std::getline(in, raw)) return false;
    line = format::line_body(raw, !in.eof());
    return true;
  };
  format::scan_relation_block(next_line, [&](std::string_view line) {
    rels.push_back(read_rel(std::string(line)));
  });
  return rels;
}

dep_list read_dep(const std::string& word) {
  const format::word_sides sides = format::split_word(word);
  dep d;
  format::split_side(sides.left,
                     [&](std::string_view name) { d.lhs.emplace_back(name); });
  dep_list deps;
  format::split_side(sides.right, [&](std::string_view name) {
    d.rhs = name;
    deps.push_back(d);
  });
  return deps;
}

dep_list read_deps(std::istream& in) {
  const std::string rest{std::istreambuf_iterator<char>(in),
                         std::istreambuf_iterator<char>()};
  format::cursor words(rest);
  dep_list deps;
  std::string_view word;
  while (words.next_word(word)) {
    dep_list more = read_dep(std::string(word));
    deps.insert(deps.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
  }
  return deps;
}

namespace {

// How many words ahead of the one read the names are prefetched: enough to
// cover a miss to memory with the work of reading the words between.
constexpr int prefetch_words = 8;
// Relation lines up to this long are prefetched likewise.
constexpr std::size_t prefetch_line = 256;

// The distinct names of one line: a short list is searched, a long one
// hashed, so that a file of many short lines costs no hashing.
class distinct_names {
 public:
  void clear() {
    few_.clear();
    many_.clear();
  }
  void insert(std::string_view name) {
    if (many_.empty()) {
      if (std::find(few_.begin(), few_.end(), name) != few_.end()) return;
      few_.push_back(name);
      if (few_.size() <= 16) return;
      many_.insert(few_.begin(), few_.end());
      return;
    }
    many_.insert(name);
  }
  std::uint32_t size() const {
    return static_cast<std::uint32_t>(many_.empty() ? few_.size()
                                                    : many_.size());
  }

 private:
  std::vector<std::string_view> few_;
  std::unordered_set<std::string_view, name_hash> many_;
};

// Calls on_line(r, line) for relation line r of text, in order.
template <class OnLine>
void for_each_relation_line(std::string_view text, OnLine&& on_line) {
  format::cursor in(text);
  std::size_t r = 0;
  format::scan_relation_block(
      [&](std::string_view& next) { return in.next_line(next); },
      [&](std::string_view line) { on_line(r++, line); });
}

// Sets most to the first sub-schema with the most names left out, and finds
// whether every name left out of another is among its own (a sub-schema
// that held them all would have the most). block: the relation lines, with
// dropped.count filled; known(name): whether a dependency has the name.
template <class Known>
void find_most_dropped(std::string_view block, dropped_names& dropped,
                       Known&& known) {
  const auto most =
      std::max_element(dropped.count.begin(), dropped.count.end());
  if (most == dropped.count.end() || *most == 0) return;
  dropped.most = static_cast<schema_id>(most - dropped.count.begin());
  const std::size_t m = index_of(dropped.most);
  // Names of dependencies are in no count; they are held here too, so that
  // only names left out are looked for below.
  std::unordered_set<std::string_view, name_hash> held;
  for_each_relation_line(block, [&](std::size_t r, std::string_view line) {
    if (r == m)
      format::split_relation_line(
          line, [&](std::string_view name) { held.insert(name); });
  });
  for_each_relation_line(block, [&](std::size_t r, std::string_view line) {
    if (!dropped.most_holds_all || dropped.count[r] == 0 || r == m) return;
    format::split_relation_line(line, [&](std::string_view name) {
      if (dropped.most_holds_all && !held.contains(name) && !known(name)) {
        dropped.most_holds_all = false;
        dropped.witness = static_cast<schema_id>(r);
        dropped.witness_name = name;
      }
    });
  });
}

}  // namespace

interned_input parse_input(std::string_view text,
                           std::vector<std::string_view>* names,
                           source_map* map, dropped_names* dropped) {
  interned_builder b(names != nullptr);
  if (map != nullptr) map->begin(text);
  // The dependencies first, so that the sub-schemas need keep only the names
  // that some dependency has (however many others they hold).
  format::cursor in(text);
  std::uint32_t line = 1;  // of the cursor's position, when mapping
  bool by_empty_line = false;
  format::scan_relation_block(
      [&](std::string_view& next) {
        if (!in.next_line(next)) return false;
        by_empty_line = next.empty();
        ++line;
        return true;
      },
      [](std::string_view) {});
  const std::size_t block_end = in.position();  // with its empty line
  // About one word per line that starts with one: room for that many is
  // made up front (a line that starts with blanks gets room as it comes),
  // so that a file of empty lines reserves nothing.
  const std::string_view rest = text.substr(in.position());
  std::size_t word_lines = 0;
  for (std::size_t pos = 0; pos < rest.size(); ++pos) {
    if (format::is_space(rest[pos])) {
      if (rest[pos] == '\n') continue;
    } else {
      ++word_lines;
    }
    pos = rest.find('\n', pos);
    if (pos == rest.npos) break;
  }
  b.expect_words(word_lines, rest.size());
  if (map != nullptr) map->expect_words(word_lines);
  std::string_view word;
  std::size_t from = in.position();
  std::uint32_t deps = 0;
  // For the verdict alone, a word that repeats the one before adds nothing
  // (the same dependencies again): a file of many copies of one line then
  // costs its bytes, not a dependency per line. Anything that names
  // dependencies by line keeps them all.
  const bool verdict_only = map == nullptr && names == nullptr;
  std::string_view previous;
  // Once the names outgrow the caches (each name's slot then a miss), the
  // names of the word a few ahead are fetched while this one is read.
  std::optional<format::cursor> ahead;
  std::string_view upcoming;
  auto prefetch = [&](std::string_view name) { b.prefetch(name); };
  while (in.next_word(word)) {
    if (!ahead && b.name_count() >= tuned().prefetch_names) {
      ahead = in;
      for (int k = 0; k < prefetch_words && ahead->next_word(upcoming); ++k) {
      }
    }
    if (ahead && ahead->next_word(upcoming)) {
      const format::word_sides coming = format::split_word(upcoming);
      format::split_side(coming.left, prefetch);
      format::split_side(coming.right, prefetch);
    }
    if (verdict_only) {
      // The last bytes differ first in most lists (A1->B1, A1->B2, ...).
      if (word.size() == previous.size() && word.back() == previous.back() &&
          word == previous) {
        continue;
      }
      previous = word;
    }
    const format::word_sides sides = format::split_word(word);
    if (map != nullptr) {
      // The blank lines before the word, then the word's own line end.
      const auto at = static_cast<std::size_t>(word.data() - text.data());
      line += static_cast<std::uint32_t>(
          std::count(text.begin() + from, text.begin() + at, '\n'));
      map->add_word(at, line, deps);
      from = in.position();
      if (from > at + word.size() && text[from - 1] == '\n') ++line;
    }
    if (sides.right.empty()) continue;  // yields no dependency
    format::split_side(sides.left,
                       [&](std::string_view name) { b.add_lhs_name(name); });
    b.end_lhs();
    format::split_side(sides.right, [&](std::string_view name) {
      b.add_dep(name);
      ++deps;
    });
  }
  if (map != nullptr) {
    map->end(deps);
    map->end_relation_block(by_empty_line);
  }
  distinct_names left_out;  // of the line under way
  // Every dependency is read: no name gets an id from here on.
  const std::size_t names_known = b.name_count();
  b.expect_schemas(static_cast<std::size_t>(std::count(
                       text.begin(), text.begin() + block_end, '\n')) +
                       1,
                   block_end);
  format::cursor block(text.substr(0, block_end));
  auto on_line = [&](std::string_view next) {
    if (map != nullptr) map->add_relation_line(next);
    if (dropped == nullptr && map == nullptr) {
      // The verdict alone: the tightest loop.
      format::split_relation_line(next, [&](std::string_view name) {
        b.add_schema_name_if_known(name);
      });
    } else {
      left_out.clear();
      format::split_relation_line(next, [&](std::string_view name) {
        const attr_id a = b.add_schema_name_if_known(name);
        if (a == no_id) {
          if (dropped != nullptr) left_out.insert(name);
        } else if (map != nullptr) {
          map->add_schema_name(a, names_known);
        }
      });
      if (dropped != nullptr) dropped->count.push_back(left_out.size());
    }
    b.end_schema();
  };
  if (names_known < tuned().prefetch_names) {
    format::scan_relation_block(
        [&](std::string_view& line) { return block.next_line(line); }, on_line);
  } else {
    // As for the words: the names of the line a few ahead are fetched (a
    // long line's would come too far ahead to stay cached).
    format::cursor lines_ahead = block;
    for (int k = 0; k < prefetch_words && lines_ahead.next_line(upcoming);
         ++k) {
    }
    format::scan_relation_block(
        [&](std::string_view& line) {
          if (lines_ahead.next_line(upcoming) &&
              upcoming.size() <= prefetch_line) {
            format::split_relation_line(upcoming, prefetch);
          }
          return block.next_line(line);
        },
        on_line);
  }
  if (map != nullptr) map->end_names(names_known);
  if (dropped != nullptr) {
    find_most_dropped(text.substr(0, block_end), *dropped,
                      [&](std::string_view name) { return b.knows(name); });
  }
  if (names != nullptr) *names = b.take_names();
  return std::move(b).finish();
}

std::vector<std::string_view> left_out_names(
    std::string_view text, std::span<const std::string_view> names) {
  std::unordered_set<std::string_view, name_hash> seen(names.begin(),
                                                       names.end());
  std::vector<std::string_view> out;
  for_each_relation_line(text, [&](std::size_t, std::string_view line) {
    format::split_relation_line(line, [&](std::string_view name) {
      if (seen.insert(name).second) out.push_back(name);
    });
  });
  return out;
}

std::vector<std::vector<std::string_view>> left_out_by_line(
    std::string_view text, std::span<const std::string_view> names) {
  // The names in a table of slots (no node per name: a large relation's
  // names would leave it in small pieces of memory no later array reuses).
  name_table known;
  for (std::string_view name : names) known.intern(name);
  std::vector<std::vector<std::string_view>> out;
  // The names of the line under way.
  std::unordered_set<std::string_view, name_hash> seen;
  for_each_relation_line(text, [&](std::size_t, std::string_view line) {
    out.emplace_back();
    seen.clear();
    format::split_relation_line(line, [&](std::string_view name) {
      if (known.find(name) == no_id && seen.insert(name).second)
        out.back().push_back(name);
    });
  });
  return out;
}

}  // namespace fdpreserve
