/*
 * Takes paths apart and joins them purely as text: the file system is never asked, so links are
 * not followed and the path need not exist. cleanPath builds its result element by element in one
 * pass. lastElement returns a view into the caller's text, which must outlive it; the others
 * return new strings.
 */
#include "text/path.h"

namespace text {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // `floor` is where ".." can no longer back up: after the root, or after leading ".."
  // elements of a relative path.
  std::size_t floor = out.size();
  // For "a/../../b", "a" is added and cut again, the second ".." is kept and moves the floor to 2,
  // and "b" makes it "../b".
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(i, end - i);
    i = end;
    if (element == ".") continue;
    if (element == "..") {
      if (out.size() > floor) {
        // Drop the last element and the slash before it (but never the root's slash).
        std::size_t cut = out.rfind('/');
        // In "/a" the slash found is the root's, at 0 and below the floor of 1, so the cut moves
        // up to 1 and "/" remains.
        if (cut == std::string::npos || cut < floor) cut = floor;
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        floor = out.size();
      }
      continue;
    }
    // The bare root already ends in its slash, and an empty relative result must not gain one, or
    // it would become absolute.
    if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
    out.append(element);
  }
  if (out.empty()) return ".";
  return out;
}

std::string folderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? "." : std::string(path.substr(0, slash + 1));
}

std::string_view lastElement(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // Otherwise the root would give the empty text after its slash.
  if (path == "/") return path;
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  if (!path.empty() && !path.ends_with('/')) path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace text
