#include "unit/listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace unit {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

ServiceList failure(Error error) { return ServiceList{{}, std::move(error)}; }

/// The names of a directory's entries, kept back to back in one buffer: a directory of
/// thousands of units costs a few allocations instead of one or more per name.
class NameTable {
 public:
  /// Room for about `entries` names of `bytes` bytes in all. Pages are only touched as they
  /// are filled, so room to spare costs address space, while growing copies all that was read.
  void reserve(std::size_t entries, std::size_t bytes) {
    entries_.reserve(entries);
    bytes_.reserve(bytes);
  }

  void add(std::string_view name, unsigned char type) {
    entries_.push_back(
        Entry{0, static_cast<uint32_t>(bytes_.size()), static_cast<uint16_t>(name.size()), type});
    bytes_.append(name);
  }

  std::size_t size() const { return entries_.size(); }
  std::string_view name(std::size_t i) const { return nameOf(entries_[i]); }
  unsigned char type(std::size_t i) const { return entries_[i].type; }
  /// Where the entry's name lies in the buffer that release() hands over.
  UnitNames::Span span(std::size_t i) const { return {entries_[i].offset, entries_[i].length}; }

  /// The names at `spans`, in that order, kept in the table's own buffer: nothing is copied.
  /// The table is empty afterwards.
  UnitNames release(std::vector<UnitNames::Span> spans) {
    std::vector<Entry>().swap(entries_);
    return UnitNames(std::exchange(bytes_, {}), std::move(spans));
  }

  /// Puts the entries in the byte order of their names, as std::string compares them
  /// (memcmp: unsigned bytes, a name that is the beginning of another first).
  ///
  /// Beyond a few dozen, each name gets a number made of its first eight bytes after the prefix
  /// all names share, big-endian and padded with zeros (no name holds a zero byte); a radix
  /// sort orders the numbers, and only names with equal numbers are compared in full.
  void sortByName() {
    const auto byName = [this](const Entry& a, const Entry& b) { return nameOf(a) < nameOf(b); };
    // A few dozen names are sorted at once, without the counts' 16 KiB of stack.
    if (entries_.size() <= 64) {
      std::sort(entries_.begin(), entries_.end(), byName);
      return;
    }
    const std::size_t skip = commonPrefixLength();
    for (Entry& e : entries_) {
      const std::string_view name = nameOf(e);
      uint64_t key = 0;
      for (std::size_t i = skip; i < skip + 8; ++i)
        key = (key << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
      e.key = key;
    }
    radixSortByKey();
    for (auto first = entries_.begin(); first != entries_.end();) {
      const auto last = std::find_if(first + 1, entries_.end(),
                                     [&](const Entry& e) { return e.key != first->key; });
      if (last - first > 1) std::sort(first, last, byName);
      first = last;
    }
  }

 private:
  struct Entry {
    uint64_t key;
    uint32_t offset;
    uint16_t length;  // a file name has at most NAME_MAX (255) bytes
    unsigned char type;
  };

  std::string_view nameOf(const Entry& e) const {
    return std::string_view(bytes_).substr(e.offset, e.length);
  }

  std::size_t commonPrefixLength() const {
    const std::string_view first = nameOf(entries_.front());
    std::size_t length = first.size();
    for (const Entry& e : entries_) {
      const std::string_view name = nameOf(e);
      length = std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(length),
                             name.begin(), name.end())
                   .first -
               first.begin();
    }
    return length;
  }

  /// Least significant byte first; a byte that is the same in every key takes no pass. The
  /// counts of all eight bytes are taken in one sweep.
  void radixSortByKey() {
    std::array<std::array<std::size_t, 256>, 8> counts{};
    for (const Entry& e : entries_)
      for (std::size_t byte = 0; byte < 8; ++byte) ++counts[byte][(e.key >> (8 * byte)) & 0xFF];
    std::vector<Entry> spare(entries_.size());
    for (std::size_t byte = 0; byte < 8; ++byte) {
      const int shift = static_cast<int>(8 * byte);
      std::array<std::size_t, 256>& start = counts[byte];
      if (start[(entries_.front().key >> shift) & 0xFF] == entries_.size()) continue;
      std::size_t position = 0;
      for (std::size_t& slot : start) position += std::exchange(slot, position);
      for (const Entry& e : entries_) spare[start[(e.key >> shift) & 0xFF]++] = e;
      entries_.swap(spare);
    }
  }

  std::string bytes_;
  std::vector<Entry> entries_;
};

/// The listing rule for the service entries of `directory`, in any order.
ServiceList selectFrom(std::string_view directory, NameTable& table) {
  table.sortByName();
  std::vector<UnitNames::Span> kept;
  kept.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const std::string_view name = table.name(i);
    unsigned char type = table.type(i);
    if (type == DT_UNKNOWN) {
      // Some file systems give no type. Look at the entry itself, never where a link leads:
      // a link is listed even when it points to a directory or nowhere (a masked unit links
      // to /dev/null, a unit linked in from elsewhere may be missing).
      const std::string entryPath = unitFilePath(directory, name);
      struct stat info {};
      if (lstat(entryPath.c_str(), &info) != 0) {
        return failure(fileError("lstat", entryPath, errno));
      }
      if (S_ISDIR(info.st_mode)) type = DT_DIR;
    }
    if (type == DT_DIR) continue;
    kept.push_back(table.span(i));
  }
  return ServiceList{table.release(std::move(kept)), std::nullopt};
}

}  // namespace

UnitNames::UnitNames(const std::vector<std::string>& names) {
  std::size_t bytes = 0;
  for (const std::string& name : names) bytes += name.size();
  bytes_.reserve(bytes);
  spans_.reserve(names.size());
  for (const std::string& name : names) {
    spans_.push_back(
        Span{static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(name.size())});
    bytes_ += name;
  }
}

void UnitNames::clear() {
  bytes_.clear();
  spans_.clear();
}

ServiceList listServiceUnits(std::string_view directory) {
  const std::string dirPath(directory);
  // opendir opens with O_CLOEXEC, so a program started meanwhile on another thread does not
  // inherit the descriptor.
  std::unique_ptr<DIR, DirCloser> dir(opendir(dirPath.c_str()));
  if (!dir) return failure(fileError("open", directory, errno));

  NameTable table;
  // The directory's size hints at how much it holds: on ext4 some 20 to 40 bytes an entry
  // (blocks of records of 8 bytes plus the name), elsewhere less. Capped, as a hint may be
  // anything.
  struct stat info {};
  if (fstat(dirfd(dir.get()), &info) == 0 && info.st_size > 0) {
    const auto size = std::min<std::size_t>(static_cast<std::size_t>(info.st_size), 64u << 20);
    table.reserve(size / 16, size);
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return failure(fileError("readdirent", directory, errno));
      break;
    }
    // "." and ".." do not end in the suffix.
    const std::string_view name = entry->d_name;
    if (name.ends_with(serviceSuffix)) table.add(name, entry->d_type);
  }
  dir.reset();
  return selectFrom(directory, table);
}

ServiceList selectServiceUnits(std::string_view directory, std::vector<DirectoryEntry> entries) {
  NameTable table;
  for (const DirectoryEntry& entry : entries)
    if (entry.name.ends_with(serviceSuffix)) table.add(entry.name, entry.type);
  return selectFrom(directory, table);
}

}  // namespace unit
