#include "text/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "text/descriptor.h"

namespace text {

namespace {

struct FreeResolved {
  void operator()(char* path) const { free(path); }
};
using Resolved = std::unique_ptr<char, FreeResolved>;

Resolved resolved(std::string_view path) {
  return Resolved(realpath(std::string(path).c_str(), nullptr));
}

struct CloseFolder {
  // Only read: closing it cannot lose anything.
  void operator()(DIR* folder) const { (void)closedir(folder); }
};

}  // namespace

std::optional<std::string> linkTarget(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
  std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
  const ssize_t length = readlink(path.c_str(), target.data(), target.size());
  if (length < 0) return std::string{};
  target.resize(static_cast<std::size_t>(length));
  return target;
}

bool isSameFile(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const Resolved resolvedA = resolved(a);
  const Resolved resolvedB = resolved(b);
  return resolvedA && resolvedB && std::string_view(resolvedA.get()) == resolvedB.get();
}

FolderEntries readFolder(const std::string& path) {
  FolderEntries entries;
  // opendir opens with O_CLOEXEC: a program started meanwhile on another thread gets none of it.
  const std::unique_ptr<DIR, CloseFolder> folder(opendir(path.c_str()));
  if (!folder) {
    entries.error = errno;
    return entries;
  }
  for (;;) {
    errno = 0;
    const dirent* item = readdir(folder.get());
    if (item == nullptr) {
      entries.error = errno;
      break;
    }
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") entries.names.emplace_back(name);
  }
  std::sort(entries.names.begin(), entries.names.end());
  return entries;
}

std::optional<std::string> readSmallFile(const std::string& path) {
  // Not blocking on a FIFO or a device put in a file's place: only a regular file is read.
  const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status {};
  if (!file.valid() || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  // One byte more than the limit tells a larger file, which is not read at all.
  std::string text(std::min<std::size_t>(smallFileLimit + 1, 64 * 1024), '\0');
  std::size_t filled = 0;
  while (filled <= smallFileLimit) {
    if (filled == text.size()) text.resize(std::min(smallFileLimit + 1, text.size() * 2));
    const ssize_t n = read(file.get(), text.data() + filled, text.size() - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(n);
  }
  if (filled > smallFileLimit) return std::nullopt;
  text.resize(filled);
  return text;
}

}  // namespace text
