// Per-index values that all return to their fresh state at once.
#ifndef FDPRESERVE_STAMPS_H_
#define FDPRESERVE_STAMPS_H_

#include <cstdint>
#include <vector>

namespace fdpreserve {

// An array of values indexed 0..size()-1 whose clear() makes every value
// fresh again in O(1): each entry carries the epoch in which it was last
// set, and only entries of the current epoch count. Once every 2^32 clears
// the epochs wrap and clear() costs O(size()) to reset them.
//
// T is the value kept per entry. Fixed is data of the entry that clear()
// leaves alone, kept beside the stamp so that one read finds both; the
// default takes no room. (Marks alone are an id_set's, a bit per index.)
struct no_fixed {};

template <class T, class Fixed = no_fixed>
class stamped {
 public:
  explicit stamped(std::size_t size = 0) : entries_(size) {}

  std::size_t size() const noexcept { return entries_.size(); }
  // The bytes an index costs.
  static constexpr std::size_t entry_bytes() noexcept { return sizeof(entry); }
  // Makes room for indices below size; new entries are fresh.
  void grow(std::size_t size) {
    if (size > entries_.size()) entries_.resize(size);
  }

  void clear() noexcept {
    if (++epoch_ != 0) return;
    for (entry& e : entries_) e.stamp = 0;
    epoch_ = 1;
  }
  // Moves to epoch e without touching the entries, so that a test can
  // start next to the wrap.
  void jump_to_epoch_for_test(std::uint32_t e) noexcept { epoch_ = e; }

  // Whether entry i has been set since the last clear().
  bool is_set(std::size_t i) const noexcept {
    return entries_[i].stamp == epoch_;
  }
  // Entry i, set to fresh first when it was not set since the last clear().
  T& get(std::size_t i, const T& fresh = T{}) noexcept {
    entry& e = entries_[i];
    if (e.stamp != epoch_) {
      e.stamp = epoch_;
      e.value = fresh;
    }
    return e.value;
  }
  // Entry i, or fresh when it was not set since the last clear().
  T value_or(std::size_t i, const T& fresh) const noexcept {
    const entry& e = entries_[i];
    return e.stamp == epoch_ ? e.value : fresh;
  }
  Fixed& fixed(std::size_t i) noexcept { return entries_[i].fixed; }
  const Fixed& fixed(std::size_t i) const noexcept { return entries_[i].fixed; }

  // Sets entry i; returns whether it was not set before.
  bool set(std::size_t i) noexcept {
    entry& e = entries_[i];
    if (e.stamp == epoch_) return false;
    e.stamp = epoch_;
    e.value = T{};
    return true;
  }

 private:
  struct entry {
    std::uint32_t stamp = 0;
    [[no_unique_address]] T value{};
    [[no_unique_address]] Fixed fixed{};
  };
  std::vector<entry> entries_;
  std::uint32_t epoch_ = 1;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_STAMPS_H_
