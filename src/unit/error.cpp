#include "unit/error.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "unit/shown_name.h"

namespace unit {

std::string lowerFirstLetter(std::string text) {
  // An abbreviation ("I/O possible", "RFS specific error", "CPU time limit exceeded") has a
  // second capital in its first word and stays as it is.
  const std::size_t wordEnd = std::min(text.find(' '), text.size());
  for (std::size_t i = 1; i < wordEnd; ++i) {
    if (std::isupper(static_cast<unsigned char>(text[i])) != 0) return text;
  }
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// The terminal backend has a twin of this: term may not include unit, and unit includes no other
// layer.
std::string errnoText(int err) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be into the buffer; it is
  // thread-safe, unlike strerror.
  std::string text = strerror_r(err, buffer, sizeof buffer);
  // glibc has no description for some numbers and makes one up instead.
  if (text.empty() || text.rfind("Unknown error", 0) == 0) return "errno " + std::to_string(err);
  return lowerFirstLetter(std::move(text));
}

Error fileError(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.reserve(op.size() + path.size() + 40);
  // The path is shown as the user sees the name in the list: a line feed in it would break
  // the message, and make the file look like another.
  text.append(op).append(" ").append(shownName(path)).append(": ").append(errnoText(err));
  return Error{std::move(text)};
}

}  // namespace unit
