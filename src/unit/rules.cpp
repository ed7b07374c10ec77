#include "unit/rules.h"

#include "unit/paths.h"

namespace unit {
namespace {

constexpr std::string_view serviceSuffix = ".service";
/// systemd's limit on a unit name, in bytes.
constexpr std::size_t maxUnitNameLength = 255;

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
         c == '-' || c == '_' || c == '.' || c == '\\';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool isValidServiceName(std::string_view name) {
  if (name.size() > maxUnitNameLength || !name.ends_with(serviceSuffix)) return false;
  const std::string_view stem = name.substr(0, name.size() - serviceSuffix.size());
  const std::size_t at = stem.find('@');
  const std::string_view prefix = stem.substr(0, at);
  const std::string_view instance =
      at == std::string_view::npos ? std::string_view{} : stem.substr(at + 1);
  if (prefix.empty()) return false;
  for (char c : prefix) {
    if (!isNameCharacter(c)) return false;
  }
  // systemd splits at the first "@"; the instance may hold further ones.
  for (char c : instance) {
    if (!isNameCharacter(c) && c != '@') return false;
  }
  return true;
}

bool isStartableServiceName(std::string_view name) {
  // A template: the first "@" ends the name before its suffix (an empty instance).
  return isValidServiceName(name) && name.find('@') + 1 + serviceSuffix.size() != name.size();
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

/// Decodes the C escape that begins after a backslash at `text[0]` into `out`; the number of
/// bytes it takes, or 0 when it is not one systemd knows (then the backslash and the character
/// stay as written). A NUL is never decoded.
std::size_t decodeEscape(std::string_view text, std::string& out) {
  auto hexDigits = [&](std::size_t from, std::size_t count) -> long {
    if (text.size() < from + count) return -1;
    long value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      const int digit = hexValue(text[i]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  };
  // \s is systemd's own: a blank.
  constexpr std::string_view simpleEscapes = "abfnrtv\\\"'s";
  constexpr std::string_view simpleValues = "\a\b\f\n\r\t\v\\\"' ";
  if (const std::size_t at = simpleEscapes.find(text[0]); at != std::string_view::npos) {
    out.push_back(simpleValues[at]);
    return 1;
  }
  switch (text[0]) {
    case 'x': {
      const long value = hexDigits(1, 2);
      if (value <= 0) return 0;
      out.push_back(static_cast<char>(value));  // a byte, not a character
      return 3;
    }
    case 'u':
    case 'U': {
      const std::size_t count = text[0] == 'u' ? 4 : 8;
      const long value = hexDigits(1, count);
      if (value <= 0) return 0;
      const auto c = static_cast<char32_t>(value);
      // systemd refuses code points that are no characters only after \U; after \u it writes
      // them out all the same, which isRunnableProgram then refuses as not UTF-8.
      if (text[0] == 'U' && (c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF) ||
                             (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)) {
        return 0;
      }
      if (c >= 0xD800 && c <= 0xDFFF) {
        // Encoded as the three bytes a surrogate would take: not UTF-8.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        appendUtf8(out, c);
      }
      return count + 1;
    }
    default:
      break;
  }
  if (text[0] >= '0' && text[0] <= '7') {
    if (text.size() < 3) return 0;
    int value = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      if (text[i] < '0' || text[i] > '7') return 0;
      value = value * 8 + (text[i] - '0');
    }
    if (value == 0 || value > 255) return 0;
    out.push_back(static_cast<char>(value));
    return 3;
  }
  return 0;
}

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      c = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::optional<std::string> commandProgram(std::string_view command) {
  std::size_t i = 0;
  while (i < command.size() && isBlank(command[i])) ++i;
  std::string word;
  char quote = 0;
  for (; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '\\') {
      // A backslash at the very end: the line would be continued (refused elsewhere); systemd
      // keeps it outside quotes.
      if (i + 1 == command.size()) {
        if (quote != 0) return std::nullopt;
        word.push_back('\\');
        break;
      }
      const std::size_t taken = decodeEscape(command.substr(i + 1), word);
      if (taken == 0) {
        word.push_back('\\');
        word.push_back(command[i + 1]);
        ++i;
      } else {
        i += taken;
      }
    } else if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word.push_back(c);
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (isBlank(c)) {
      break;
    } else {
      word.push_back(c);
    }
  }
  if (quote != 0) return std::nullopt;
  std::size_t prefix = 0;
  while (prefix < word.size() &&
         std::string_view("-@:+!").find(word[prefix]) != std::string_view::npos) {
    ++prefix;
  }
  return word.substr(prefix);
}

bool isRunnableProgram(std::string_view program) {
  for (const char c : program) {
    if (isControl(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '\\') {
      return false;
    }
  }
  return isValidUtf8(program);
}

bool isVerbatimLineValue(std::string_view value) {
  for (const char c : value) {
    if (isControl(static_cast<unsigned char>(c))) return false;
  }
  if (value.ends_with('\\')) return false;
  return value.empty() || (value.front() != ' ' && value.back() != ' ');
}

std::string workingDirectoryFor(std::string_view command,
                                const std::optional<std::string>& currentDirectory) {
  const std::string program = commandProgram(command).value_or(std::string());
  const auto slash = program.rfind('/');
  // Keeping the slash itself makes "/run" give "/", and cleanPath("") gives ".".
  const std::string directory =
      cleanPath(slash == std::string::npos ? std::string_view{}
                                           : std::string_view(program).substr(0, slash + 1));
  if (directory.starts_with('/')) return directory;
  if (!currentDirectory) return directory;
  return cleanPath(*currentDirectory + "/" + directory);
}

}  // namespace unit
