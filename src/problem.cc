/*
 * Turns relations and dependencies, given as text or as string lists, into flat arrays of
 * attribute ids. Both entry functions drive the same builder: names are pushed onto a list, the
 * list is closed, and dependencies then attach to the left side closed last. Each name passes
 * through a hash table that returns its id. Sizes are checked before they are narrowed to 32 bits,
 * and too_large is thrown when they do not fit.
 */
#include "problem.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "format.h"

namespace fdpreserve {

namespace {

constexpr std::size_t max_count = std::numeric_limits<std::uint32_t>::max();

// The limit itself is refused too, so the largest id handed out is one below it and the top value
// stays free for no_id.
void check_room(std::size_t size) {
  if (size >= max_count) throw too_large();
}

}  // namespace

constexpr attr_id no_id = std::numeric_limits<attr_id>::max();

// The number of slots must be a power of two, because a mask cuts the hash to an index; grow keeps
// this by doubling.
name_table::name_table()
    : slots_(64, slot{0, nullptr, 0, no_id}),
      seed_(static_cast<std::uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count()) |
            1) {}

namespace {

// Up to 8 bytes from p, zero-padded, without a call to memcpy for short runs.
std::uint64_t load_up_to_8(const char* p, std::size_t n) noexcept {
  std::uint64_t v = 0;
  if (n >= 8) {
    std::memcpy(&v, p, 8);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      // The first byte goes lowest, so "ab" gives 0x6261.
      v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
  }
  return v;
}

std::uint64_t mix(std::uint64_t h) noexcept {
  h *= 0xBF58476D1CE4E5B9u;
  // Multiplication carries only upwards; the shift brings high bits down to where the mask picks
  // the slot.
  return h ^ (h >> 31);
}

}  // namespace

std::uint64_t name_table::prefix_of(std::string_view name) noexcept {
  return load_up_to_8(name.data(), name.size());
}

std::uint64_t name_table::hash(std::string_view name,
                               std::uint64_t prefix) const noexcept {
  // The length is mixed in because zero padding gives "a" and "a" followed by a zero byte the same
  // prefix.
  std::uint64_t h = mix(seed_ ^ (name.size() * 0x9E3779B97F4A7C15u) ^ prefix);
  // The prefix covers the first 8 bytes. A name of 20 bytes adds two more rounds, for 8 bytes and
  // then 4.
  for (std::size_t i = 8; i < name.size(); i += 8) {
    h = mix(h ^ load_up_to_8(name.data() + i, name.size() - i));
  }
  return h ^ (h >> 29);
}

attr_id name_table::intern(std::string_view name) {
  // A name longer than the ids can count is rejected like too many names.
  check_room(name.size());
  const std::uint64_t prefix = prefix_of(name);
  const std::size_t mask = slots_.size() - 1;
  // Probes slot after slot, wrapping at the end. The search ends because at least half of the
  // slots are empty when it starts.
  for (std::size_t i = hash(name, prefix) & mask;; i = (i + 1) & mask) {
    slot& s = slots_[i];
    if (s.id == no_id) {
      check_room(count_);
      s = {prefix, name.data(), static_cast<std::uint32_t>(name.size()),
           count_};
      const attr_id id = count_++;
      // Growing replaces the slots and leaves s dangling, so the id was copied before. With 64
      // slots the 33rd name triggers it (66 > 64).
      if (2 * std::size_t{count_} > slots_.size()) grow();
      return id;
    }
    // For names up to 8 bytes, prefix and length settle equality; longer ones compare only what
    // follows the prefix.
    if (s.prefix == prefix && s.size == name.size() &&
        (name.size() <= 8 ||
         std::memcmp(s.data + 8, name.data() + 8, name.size() - 8) == 0)) {
      return s.id;
    }
  }
}

void name_table::grow() {
  std::vector<slot> old(2 * slots_.size(), slot{0, nullptr, 0, no_id});
  // After the swap old holds the filled slots and slots_ the empty ones, twice as many.
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const slot& s : old) {
    if (s.id == no_id) continue;
    // Each entry needs a new place under the wider mask. The names are already distinct, so
    // finding an empty slot is enough, and ids stay the same.
    std::size_t i = hash({s.data, s.size}, s.prefix) & mask;
    while (slots_[i].id != no_id) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

attr_id problem_builder::intern(std::string_view name) {
  const attr_id id = ids_.intern(name);
  p_.attribute_count = ids_.size();
  return id;
}

void problem_builder::push(id_lists& lists, std::string_view name) {
  check_room(lists.items.size());
  lists.items.push_back(intern(name));
}

void problem_builder::close(id_lists& lists) {
  check_room(lists.begin.size());
  // Records where the next list starts: lists of 3 and 2 items give begin 0, 3, 5. Closing twice
  // in a row makes an empty list.
  lists.begin.push_back(static_cast<std::uint32_t>(lists.items.size()));
}

void problem_builder::add_dep(std::string_view rhs) {
  check_room(p_.dep_rhs.size());
  // At least one left side must have been ended before, or the index would wrap below zero.
  p_.dep_lhs.push_back(static_cast<std::uint32_t>(p_.left_sides.size() - 1));
  p_.dep_rhs.push_back(intern(rhs));
}

void problem_builder::expect_words(std::size_t words) {
  // One extra for the leading 0 in begin. The items assume two names per left side; more still fit
  // by reallocating.
  p_.left_sides.begin.reserve(words + 1);
  p_.left_sides.items.reserve(2 * words);
  p_.dep_lhs.reserve(words);
  p_.dep_rhs.reserve(words);
}

problem problem_builder::finish() && { return std::move(p_); }

problem parse_input(std::string_view text) {
  problem_builder b;
  format::cursor in(text);
  format::scan_relation_block(
      [&](std::string_view& line) { return in.next_line(line); },
      [&](std::string_view line) {
        format::split_relation_line(
            line, [&](std::string_view name) { b.add_schema_name(name); });
        b.end_schema();
      });
  // At most one word per line: as many as the rest has line ends, plus one.
  std::size_t lines = 1;
  // The cursor now stands after the relation block, so only the remaining lines are counted.
  const std::string_view rest = text.substr(in.position());
  for (std::size_t pos = 0; (pos = rest.find('\n', pos)) != rest.npos; ++pos) {
    ++lines;
  }
  b.expect_words(lines);
  std::string_view word;
  while (in.next_word(word)) {
    const format::word_sides sides = format::split_word(word);
    // Leaving before the left side is split keeps its names from getting ids through this word.
    if (sides.right.empty()) continue;  // yields no dependency
    format::split_side(sides.left,
                       [&](std::string_view name) { b.add_lhs_name(name); });
    b.end_lhs();
    format::split_side(sides.right,
                       [&](std::string_view name) { b.add_dep(name); });
  }
  return std::move(b).finish();
}

problem make_problem(const decomposition& d, const dep_list& f) {
  problem_builder b;
  for (const attr_list& r : d) {
    for (const std::string& name : r) b.add_schema_name(name);
    b.end_schema();
  }
  const attr_list* shared = nullptr;
  // Only neighbours are compared: left sides AB, AB, E, AB in that order are stored as three
  // lists, AB, E and AB.
  for (const dep& x : f) {
    // Consecutive deps with equal left sides (the deps of one word) share one
    // left side, so the engine grows it once.
    if (shared == nullptr || *shared != x.lhs) {
      for (const std::string& name : x.lhs) b.add_lhs_name(name);
      b.end_lhs();
      shared = &x.lhs;
    }
    b.add_dep(x.rhs);
  }
  return std::move(b).finish();
}

}  // namespace fdpreserve
