#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "unit/error.h"
#include "unit/paths.h"

namespace unit {

/// Unit file names kept back to back in one buffer: thousands of names cost a few allocations
/// instead of one or more a name. Read as a sequence of std::string_view.
class UnitNames {
 public:
  /// Where a name lies in the buffer.
  struct Span {
    uint32_t offset;
    uint32_t length;
  };

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    const_iterator(const UnitNames* names, std::size_t index) : names_(names), index_(index) {}
    std::string_view operator*() const { return (*names_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    const UnitNames* names_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;

  UnitNames() = default;
  /// The names in this order (implicit, so that a list can be written out as one).
  UnitNames(const std::vector<std::string>& names);
  /// The names that `spans` point out in `buffer`, in their order; the buffer may hold bytes
  /// that no span covers.
  UnitNames(std::string buffer, std::vector<Span> spans)
      : bytes_(std::move(buffer)), spans_(std::move(spans)) {}

  std::size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  std::string_view operator[](std::size_t i) const {
    return std::string_view(bytes_).substr(spans_[i].offset, spans_[i].length);
  }
  std::string_view front() const { return (*this)[0]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  void clear();

  friend bool operator==(const UnitNames& a, const UnitNames& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  friend bool operator==(const UnitNames& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::string bytes_;
  std::vector<Span> spans_;
};

struct ServiceList {
  UnitNames names;  ///< empty whenever error is set
  MaybeError error;
};

/// The service unit files of `directory`: every entry but directories (a symbolic link is
/// kept whatever it points to), whose name ends in ".service", sorted by byte order.
ServiceList listServiceUnits(std::string_view directory = unitDirectory);

/// One entry as a directory reports it: `type` is a DT_* value of <dirent.h>, DT_UNKNOWN
/// when the file system gives none.
struct DirectoryEntry {
  std::string name;
  unsigned char type = 0;
};

/// The listing rule applied to entries read from `directory` (without "." and ".."): sorts
/// them, drops directories and names not ending in ".service". An entry of unknown type is
/// examined with lstat (never following a link); a failure there is "lstat PATH: reason".
ServiceList selectServiceUnits(std::string_view directory, std::vector<DirectoryEntry> entries);

}  // namespace unit
