#include "text/errno_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

namespace text {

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

std::string errnoText(int err) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be into the buffer; it is
  // thread-safe, unlike strerror.
  std::string text = strerror_r(err, buffer, sizeof buffer);
  // glibc has no description for some numbers and makes one up instead.
  if (text.empty() || text.rfind("Unknown error", 0) == 0) return "errno " + std::to_string(err);
  return lowerFirstLetter(std::move(text));
}

}  // namespace text
