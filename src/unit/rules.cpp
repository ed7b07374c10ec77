#include "unit/rules.h"

#include "text/escape.h"
#include "text/path.h"
#include "text/utf8.h"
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

std::optional<ServiceNameProblem> serviceNameProblem(std::string_view name) {
  using Problem = ServiceNameProblem;
  if (!name.ends_with(serviceSuffix)) return Problem::NoSuffix;
  if (name.size() > maxUnitNameLength) return Problem::TooLong;
  const std::string_view stem = name.substr(0, name.size() - serviceSuffix.size());
  const std::size_t at = stem.find('@');
  const std::string_view prefix = stem.substr(0, at);
  const std::string_view instance =
      at == std::string_view::npos ? std::string_view{} : stem.substr(at + 1);
  if (prefix.empty()) return Problem::NoPrefix;
  for (char c : prefix) {
    if (!isNameCharacter(c)) return Problem::InvalidCharacter;
  }
  // systemd splits at the first "@"; the instance may hold further ones.
  for (char c : instance) {
    if (!isNameCharacter(c) && c != '@') return Problem::InvalidCharacter;
  }
  // A template: the first "@" ends the name before its suffix (an empty instance).
  if (at != std::string_view::npos && instance.empty()) return Problem::Template;
  return std::nullopt;
}

bool isValidServiceName(std::string_view name) {
  const std::optional<ServiceNameProblem> problem = serviceNameProblem(name);
  return !problem || *problem == ServiceNameProblem::Template;
}

bool isStartableServiceName(std::string_view name) { return !serviceNameProblem(name); }

ServiceNameKind serviceNameKind(std::string_view name) {
  const std::optional<ServiceNameProblem> problem = serviceNameProblem(name);
  if (problem == ServiceNameProblem::Template) return ServiceNameKind::Template;
  if (problem) return ServiceNameKind::NotAService;
  return name.find('@') == std::string_view::npos ? ServiceNameKind::Plain
                                                  : ServiceNameKind::Instance;
}

std::string templateName(std::string_view name) {
  if (serviceNameKind(name) != ServiceNameKind::Instance) return std::string(name);
  const std::size_t at = name.find('@');
  return std::string(name.substr(0, at + 1)) + std::string(name.substr(name.rfind('.')));
}

bool isHiddenUnitName(std::string_view name) { return name.starts_with('.'); }

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool isAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

/// The outcome of reading one word.
enum class Word { Found, None, Unbalanced };

/// systemd's extract_first_word with unquoting and C unescaping, from `pos`: skips the blanks
/// before the word, reads it into `word` and skips the blanks after it. With `relaxed`, an
/// escape systemd does not know stays as written (backslash included), and so does a backslash
/// at the very end outside quotes; without it, both fail the word as a quote left open does.
Word extractWord(std::string_view text, std::size_t& pos, std::string& word, bool relaxed) {
  word.clear();
  while (pos < text.size() && isBlank(text[pos])) ++pos;
  if (pos >= text.size()) return Word::None;
  char quote = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '\\') {
      if (pos + 1 == text.size()) {
        if (!relaxed || quote != 0) return Word::Unbalanced;
        word.push_back('\\');
        ++pos;
        return Word::Found;
      }
      const std::size_t taken = text::decodeCEscape(text.substr(pos + 1), word);
      if (taken == 0) {
        if (!relaxed) return Word::Unbalanced;
        word.push_back('\\');
        word.push_back(text[pos + 1]);
        ++pos;
      } else {
        pos += taken;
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
      while (pos < text.size() && isBlank(text[pos])) ++pos;
      return Word::Found;
    } else {
      word.push_back(c);
    }
  }
  return quote != 0 ? Word::Unbalanced : Word::Found;
}

/// extract_first_word_and_warn: strictly first, then again keeping unknown escapes as written
/// (systemd warns "Ignoring unknown escape sequences" and goes on); `unknownEscape` says whether
/// the word needed the second reading.
Word readWord(std::string_view text, std::size_t& pos, std::string& word, bool& unknownEscape) {
  const std::size_t start = pos;
  unknownEscape = false;
  const Word strict = extractWord(text, pos, word, false);
  if (strict != Word::Unbalanced) return strict;
  pos = start;
  const Word relaxed = extractWord(text, pos, word, true);
  unknownEscape = relaxed == Word::Found;
  return relaxed;
}

/// Takes the prefixes of an ExecStart= program as systemd does: each at most once, "+" and "!"
/// excluding each other. Returns how many bytes they take; `prefixes` gets them. "!!" is left
/// for the program, which refuses it: systemd up to 257 takes it as one prefix (ambient
/// capabilities where there are no others), later ones ignore it with a warning, so it means
/// one thing or another depending on the version.
std::size_t takePrefixes(std::string_view word, std::string& prefixes) {
  bool ignore = false, argv0 = false, noEnv = false, privileged = false, noSetuid = false;
  std::size_t i = 0;
  for (; i < word.size(); ++i) {
    const char c = word[i];
    if (c == '-' && !ignore) {
      ignore = true;
    } else if (c == '@' && !argv0) {
      argv0 = true;
    } else if (c == ':' && !noEnv) {
      noEnv = true;
    } else if (c == '+' && !privileged && !noSetuid) {
      privileged = true;
    } else if (c == '!' && !privileged && !noSetuid) {
      noSetuid = true;
    } else {
      break;
    }
    prefixes.push_back(c);
  }
  return i;
}

bool isAbsolutePathValid(std::string_view path) {
  // path_is_valid: every component at most 255 bytes, the whole shorter than PATH_MAX.
  if (path.size() >= 4096) return false;
  std::size_t from = 0;
  while (from < path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash - from > 255) return false;
    from = slash + 1;
  }
  return true;
}

bool impliesDirectory(std::string_view path) {
  return path == "." || path == ".." || path.ends_with('/') || path.ends_with("/.") ||
         path.ends_with("/..");
}

/// The program as systemd resolves its specifiers, when it holds none but "%%".
std::optional<std::string> programWithoutSpecifiers(std::string_view program) {
  std::string resolved;
  for (std::size_t i = 0; i < program.size(); ++i) {
    if (program[i] != '%' || i + 1 == program.size()) {
      resolved.push_back(program[i]);
      continue;
    }
    const char next = program[i + 1];
    if (next == '%') {
      resolved.push_back('%');
    } else if (isAsciiAlnum(next)) {
      return std::nullopt;
    } else {
      resolved.push_back('%');
      resolved.push_back(next);
    }
    ++i;
  }
  return resolved;
}

/// Whether systemd's variable substitution changes `word` as an argument: "${" or "$$" in it, or
/// a "$" that begins it ("$NAME" alone becomes the words of the variable, or nothing).
bool changesWithVariables(std::string_view word) {
  return word.starts_with('$') || word.find("${") != std::string_view::npos ||
         word.find("$$") != std::string_view::npos;
}

std::optional<ConfigProblem> programProblem(std::string_view program) {
  if (program.empty()) return ConfigProblem::NoProgram;
  // Left after systemd took its prefixes: a repeated one, "!" after "+", or "|".
  if (std::string_view("-@:+!|").find(program[0]) != std::string_view::npos) {
    return ConfigProblem::UnknownPrefix;
  }
  const std::optional<std::string> resolved = programWithoutSpecifiers(program);
  if (!resolved) return ConfigProblem::SpecifierInProgram;
  if (!isRunnableProgram(*resolved)) return ConfigProblem::UnsafeProgram;
  if (impliesDirectory(*resolved)) return ConfigProblem::DirectoryProgram;
  const bool valid = resolved->starts_with('/')
                         ? isAbsolutePathValid(*resolved)
                         : resolved->find('/') == std::string::npos && resolved->size() <= 255;
  if (!valid) return ConfigProblem::InvalidProgramPath;
  return std::nullopt;
}

}  // namespace

CommandReading readCommandLine(std::string_view command) {
  CommandReading reading;
  auto fail = [&](ConfigProblem problem) {
    if (!reading.problem) reading.problem = problem;
  };
  std::size_t pos = 0;
  std::string first;
  bool unknownEscape = false;
  const Word found = readWord(command, pos, first, unknownEscape);
  if (found == Word::Unbalanced) {
    reading.problem = ConfigProblem::UnbalancedQuote;
    return reading;
  }
  if (found == Word::None) {
    reading.problem = ConfigProblem::NoProgram;
    return reading;
  }
  // A lone ";" as the first word only separates: systemd reads a command after it.
  if (first == ";") fail(ConfigProblem::SeveralCommands);
  const std::size_t taken = takePrefixes(first, reading.line.prefixes);
  reading.line.program = first.substr(taken);
  if (const std::optional<ConfigProblem> problem = programProblem(reading.line.program)) {
    fail(*problem);
  }
  if (unknownEscape) fail(ConfigProblem::UnknownEscape);
  const bool separateArgv0 = reading.line.prefixes.find('@') != std::string::npos;
  const bool expandsVariables = reading.line.prefixes.find(':') == std::string::npos;
  // systemd substitutes variables in the arguments, not in the program: as argv[0], the program
  // would reach itself otherwise than systemd runs it.
  if (!separateArgv0 && expandsVariables && changesWithVariables(reading.line.program)) {
    fail(ConfigProblem::VariableInProgram);
  }
  if (!separateArgv0) reading.line.argv.push_back(reading.line.program);

  while (pos < command.size()) {
    const auto endsWord = [&](std::size_t at) {
      return at >= command.size() || isBlank(command[at]);
    };
    if (command[pos] == ';' && endsWord(pos + 1)) {
      fail(ConfigProblem::SeveralCommands);
      break;
    }
    // "\;" alone is an argument ";", not an escape systemd would keep as written.
    if (command[pos] == '\\' && pos + 1 < command.size() && command[pos + 1] == ';' &&
        endsWord(pos + 2)) {
      reading.line.argv.emplace_back(";");
      pos += 2;
      while (pos < command.size() && isBlank(command[pos])) ++pos;
      continue;
    }
    std::string word;
    const Word next = readWord(command, pos, word, unknownEscape);
    if (next == Word::None) break;
    if (next == Word::Unbalanced) {
      fail(ConfigProblem::UnbalancedQuote);
      break;
    }
    if (unknownEscape) fail(ConfigProblem::UnknownEscape);
    if (!hasOnlyKnownSpecifiers(word)) fail(ConfigProblem::UnknownSpecifier);
    if (!text::isValidUtf8(word)) fail(ConfigProblem::UnsafeArgument);
    reading.line.argv.push_back(std::move(word));
  }
  if (reading.line.argv.empty()) fail(ConfigProblem::NoProgram);
  return reading;
}

std::string execStartValue(std::string_view command) {
  std::size_t pos = 0;
  std::string first;
  bool unknownEscape = false;
  if (readWord(command, pos, first, unknownEscape) != Word::Found) return std::string(command);
  std::string prefixes;
  takePrefixes(first, prefixes);
  // ":" turns substitution off: every "$" reaches the program as it is.
  if (prefixes.find(':') != std::string::npos) return std::string(command);
  // The program is never substituted; as argv[0] it holds nothing substitution changes
  // (readCommandLine refuses it otherwise), so the first word stays as typed.
  std::string value(command.substr(0, pos));
  while (pos < command.size()) {
    const char c = command[pos];
    if (c == '$') {
      value += "$$";
      ++pos;
      continue;
    }
    if (c == '\\' && pos + 1 < command.size()) {
      std::string decoded;
      const std::size_t taken = text::decodeCEscape(command.substr(pos + 1), decoded);
      if (taken > 0) {
        const std::string_view escape = command.substr(pos, taken + 1);
        value += escape;
        // Unescaped before substitution: a "$" written as an escape is a "$" too.
        if (decoded == "$") value += escape;
        pos += taken + 1;
        continue;
      }
    }
    value.push_back(c);
    ++pos;
  }
  return value;
}

std::optional<std::string> commandProgram(std::string_view command) {
  CommandReading reading = readCommandLine(command);
  if (reading.problem == ConfigProblem::UnbalancedQuote && reading.line.argv.empty() &&
      reading.line.program.empty() && reading.line.prefixes.empty()) {
    return std::nullopt;
  }
  return std::move(reading.line.program);
}

bool isRunnableProgram(std::string_view program) {
  for (const char c : program) {
    if (isControl(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '\\') {
      return false;
    }
  }
  return text::isValidUtf8(program);
}

bool hasOnlyKnownSpecifiers(std::string_view text) {
  // Those every version of systemd resolves in Description=, User=, ExecStart= and
  // WorkingDirectory= (its unit_full_printf table), less the deprecated %c, %r and %R.
  constexpr std::string_view known = "iIjJnNpPfyYCdELSthsaAbBHlqmMovwWgGuUTV";
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    const char next = text[i + 1];
    if (isAsciiAlnum(next) && known.find(next) == std::string_view::npos) return false;
    ++i;  // "%%" and "%" before any other character are taken whole
  }
  return true;
}

bool isUnitFileText(std::string_view text) {
  for (const char c : text) {
    if (c != '\t' && isControl(static_cast<unsigned char>(c))) return false;
  }
  return text::isValidUtf8(text);
}

std::string_view unitFileValue(std::string_view value) {
  while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
  while (!value.empty() && isBlank(value.back())) value.remove_suffix(1);
  return value;
}

std::optional<UserValueProblem> userValueProblem(std::string_view user) {
  using Problem = UserValueProblem;
  if (user.empty()) return std::nullopt;
  if (user.find('%') != std::string_view::npos) return Problem::Specifier;
  const bool allDigits = user.find_first_not_of("0123456789") == std::string_view::npos;
  if (allDigits) {
    // A UID: no leading zero, 32 bits, not one of the two values that mean "no user".
    if (user.size() > 1 && user[0] == '0') return Problem::InvalidUid;
    if (user.size() > 10) return Problem::InvalidUid;
    const unsigned long long uid = std::stoull(std::string(user));
    if (uid > 0xFFFFFFFFULL || uid == 0xFFFFULL || uid == 0xFFFFFFFFULL) return Problem::InvalidUid;
    return std::nullopt;
  }
  if (user.front() == ' ' || user.back() == ' ') return Problem::Unprintable;
  if (user.find('\t') != std::string_view::npos || !isUnitFileText(user)) {
    return Problem::Unprintable;
  }
  if (user.find_first_of(":/") != std::string_view::npos) return Problem::Separator;
  if (user[0] == '-' && user.find_first_not_of("0123456789", 1) == std::string_view::npos) {
    return Problem::NegativeNumber;
  }
  if (user == "." || user == "..") return Problem::DotName;
  return std::nullopt;
}

bool isValidUserValue(std::string_view user) { return !userValueProblem(user); }

std::optional<LineValueProblem> lineValueProblem(std::string_view value) {
  using Problem = LineValueProblem;
  if (value.find('\t') != std::string_view::npos || !isUnitFileText(value)) {
    return Problem::Unprintable;
  }
  if (value.ends_with('\\')) return Problem::EndsInBackslash;
  if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) return Problem::BlankAtEnd;
  return std::nullopt;
}

bool isVerbatimLineValue(std::string_view value) { return !lineValueProblem(value); }

std::string workingDirectoryFor(std::string_view command,
                                const std::optional<std::string>& currentDirectory) {
  const std::string program = commandProgram(command).value_or(std::string());
  const auto slash = program.rfind('/');
  // Keeping the slash itself makes "/run" give "/", and cleanPath("") gives ".".
  const std::string directory =
      text::cleanPath(slash == std::string::npos ? std::string_view{}
                                                 : std::string_view(program).substr(0, slash + 1));
  if (directory.starts_with('/')) return directory;
  if (!currentDirectory) return directory;
  // The line resolves specifiers: the current directory's "%" must stay what they are.
  std::string current;
  for (const char c : *currentDirectory) {
    current.push_back(c);
    if (c == '%') current.push_back('%');
  }
  return text::cleanPath(current + "/" + directory);
}

}  // namespace unit
