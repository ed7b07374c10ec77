#include "unit/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

namespace unit {

FolderLock::FolderLock(std::string_view directory) {
  const std::string path = directory.empty() ? std::string(".") : std::string(directory);
  // O_CLOEXEC: the programs the session runs do not hold the folder after it.
  text::Descriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return;
  int held = 0;
  do {
    held = flock(folder.get(), LOCK_EX | LOCK_NB);
  } while (held != 0 && errno == EINTR);
  if (held != 0) {
    busy_ = errno == EWOULDBLOCK;
    return;
  }
  folder_ = std::move(folder);
}

}  // namespace unit
