/*
 * Writes the links an enable is about to make into a hidden note beside the unit's entry, so that
 * this process or a later one can remove them again. EnableLinks writes the note and ends with
 * keep, which drops it, or undo, which follows it; takeOverCut follows a note found on disk,
 * without such an object. Both removals run through undoNotedLinks, which deletes the note last,
 * so that a pass that failed halfway can be repeated from it.
 */
#include "unit/cut_leftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "text/file.h"
#include "unit/file_replace.h"
#include "unit/systemctl.h"

namespace unit {

namespace {

/// Whether `link` is a symbolic link to the entry at `path`: its target names it, or leads to
/// the same file.
bool leadsTo(const std::string& link, const std::string& path) {
  const std::optional<std::string> target = text::linkTarget(link);
  return target && (*target == path || text::isSameFile(link, path));
}

// Link paths are separated by NUL, which no path can contain. "a\0b\0" and "a\0b" both give a and
// b; empty pieces are skipped.
std::vector<std::string> notedLinks(std::string_view note) {
  std::vector<std::string> links;
  while (!note.empty()) {
    const std::size_t end = note.find('\0');
    const std::string_view link = note.substr(0, end);
    if (!link.empty()) links.emplace_back(link);
    if (end == std::string_view::npos) break;
    note.remove_prefix(end + 1);
  }
  return links;
}

}  // namespace

MaybeError EnableLinks::note(const std::vector<std::string>& links) {
  std::string note;
  for (const std::string& link : links) {
    struct stat entry {};
    // lstat looks at the link itself, so a dangling link also counts as there and is not noted.
    if (lstat(link.c_str(), &entry) == 0) continue;
    note += link;
    note += '\0';
  }
  if (note.empty()) return std::nullopt;
  if (MaybeError error = replaceFile(hiddenNameBeside(path_, linksSuffix), note)) return error;
  noted_ = true;
  return std::nullopt;
}

void EnableLinks::keep() {
  if (noted_) unlink(hiddenNameBeside(path_, linksSuffix).c_str());
  noted_ = false;
}

MaybeError EnableLinks::undo() {
  if (!noted_) return std::nullopt;
  bool removed = false;
  MaybeError error = undoNotedLinks(path_, removed);
  // After an error noted_ stays set, so a second undo tries again.
  if (!error) noted_ = false;
  return error;
}

MaybeError undoNotedLinks(const std::string& path, bool& removed) {
  const std::string notePath = hiddenNameBeside(path, linksSuffix);
  struct stat entry {};
  // A note's text cut before it got its name (where the folder has no anonymous files).
  const std::string unnamed = hiddenNameBeside(notePath, temporarySuffix);
  if (lstat(unnamed.c_str(), &entry) == 0 && unlink(unnamed.c_str()) != 0) {
    return fileError("remove", unnamed, errno);
  }
  if (lstat(notePath.c_str(), &entry) != 0) return std::nullopt;
  const std::optional<std::string> note = text::readSmallFile(notePath);
  if (!note) return fileError("open", notePath, errno);
  for (const std::string& link : notedLinks(*note)) {
    // A noted link may never have been made, or may lead elsewhere by now: it is left alone, and
    // the note still goes.
    if (!leadsTo(link, path)) continue;
    if (unlink(link.c_str()) != 0) return fileError("remove", link, errno);
    removed = true;
  }
  if (unlink(notePath.c_str()) != 0) return fileError("remove", notePath, errno);
  return std::nullopt;
}

TakenOver takeOverCut(const std::string& path, process::CommandRunner& runner) {
  TakenOver taken;
  // The links first: they lead to the new file, which the previous entry then replaces.
  if (MaybeError error = undoNotedLinks(path, taken.removedLinks)) {
    taken.error = std::move(error);
    return taken;
  }
  LeftEntry left = takeOverLeftEntry(path);
  taken.restoredPrevious = left.putBack;
  taken.restored = left.restored;
  taken.error = std::move(left.error);
  if (taken.restoredPrevious || taken.removedLinks) {
    if (MaybeError reloaded = reloadDaemon(runner)) taken.error = std::move(reloaded);
  }
  return taken;
}

}  // namespace unit
