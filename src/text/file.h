#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

/// Whether `a` and `b` name the same file: the same text, or the same path once each is resolved
/// through its links (realpath). False when either cannot be resolved (it does not exist).
bool isSameFile(std::string_view a, std::string_view b);

/// What the symbolic link at `path` holds, as written (readlink); nothing when the entry is no
/// link, an empty text when it cannot be read.
std::optional<std::string> linkTarget(const std::string& path);

/// The names in a folder, "." and ".." left out, sorted by byte order; or the errno of opening or
/// reading it (then `names` holds what was read before).
struct FolderEntries {
  std::vector<std::string> names;
  int error = 0;
};
FolderEntries readFolder(const std::string& path);

/// How much of a file readSmallFile reads at the most.
inline constexpr std::size_t smallFileLimit = std::size_t{1} << 20;

/// What the regular file at `path` holds; nothing when it cannot be opened or read, is no
/// regular file (a FIFO would keep the reader waiting), or holds more than smallFileLimit bytes.
std::optional<std::string> readSmallFile(const std::string& path);

}  // namespace text
