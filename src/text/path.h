#pragma once

#include <string>
#include <string_view>

namespace text {

/// Lexical path cleaning: repeated slashes become one, "." elements go, ".." removes the
/// element before it (and is dropped at the root), no trailing slash except for "/".
/// An empty path becomes ".".
std::string cleanPath(std::string_view path);

/// The folder that holds `path`, with its slash: "/etc/systemd/" for "/etc/systemd/system", "/"
/// for "/run"; "." for a bare name. Nothing is cleaned.
std::string folderOf(std::string_view path);

/// The last element of `path`, trailing slashes left out: "a.service" for "/x/a.service" and for
/// "a.service/"; the whole of a bare name; "/" for the root alone.
std::string_view lastElement(std::string_view path);

/// `folder` and `name` with one slash between them ("a/b" from "a" or "a/" and "b"); `name` alone
/// when `folder` is empty. Nothing else is cleaned.
std::string joinPath(std::string_view folder, std::string_view name);

}  // namespace text
