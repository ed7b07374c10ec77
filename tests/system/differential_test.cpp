// The form's rules against the systemd in the container: a seeded generator makes field sets
// from a hostile alphabet; every set the rules accept is written as a unit file, and systemd,
// after one daemon-reload, must hold exactly what was typed (its load state, ExecStartEx,
// WorkingDirectory, Description and User over D-Bus) and log no warning about the file beyond a
// short list that leaves the meaning as typed. Refused sets whose lines are single lines are
// written too, and those systemd reads as typed are reported (not failed) as false refusals.
//
// TOLVANE_DIFF_SEED sets the seed (printed on every run); TOLVANE_DIFF_CASES the number of sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "container.h"
#include "unit/creation.h"
#include "unit/removal.h"
#include "unit/rules.h"

namespace systemtest {
namespace {

// --- A small JSON reader, for busctl --json=short -----------------------------------------

struct Json;
using JsonArray = std::vector<Json>;
using JsonObject = std::vector<std::pair<std::string, Json>>;
struct Json {
  std::variant<std::nullptr_t, bool, double, std::string, JsonArray, JsonObject> value;
  const std::string* string() const { return std::get_if<std::string>(&value); }
  const JsonArray* array() const { return std::get_if<JsonArray>(&value); }
  /// The member `name` of an object, or nothing.
  const Json* member(std::string_view name) const {
    if (const auto* object = std::get_if<JsonObject>(&value)) {
      for (const auto& [key, item] : *object) {
        if (key == name) return &item;
      }
    }
    return nullptr;
  }
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  /// The value, or nothing when the text is no JSON this reader knows.
  std::optional<Json> read() {
    std::optional<Json> value = parseValue();
    skipBlanks();
    if (pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skipBlanks() {
    while (pos_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
  }

  bool take(char c) {
    skipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  static void appendUtf8(std::string& out, char32_t c) {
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

  std::optional<unsigned> hex4() {
    if (pos_ + 4 > text_.size()) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  }

  std::optional<std::string> parseString() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      const char e = text_[pos_++];
      switch (e) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'u': {
          std::optional<unsigned> code = hex4();
          if (!code) return std::nullopt;
          char32_t c32 = *code;
          if (c32 >= 0xD800 && c32 <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            const std::optional<unsigned> low = hex4();
            if (!low) return std::nullopt;
            c32 = 0x10000 + ((c32 - 0xD800) << 10) + (*low - 0xDC00);
          }
          appendUtf8(out, c32);
          break;
        }
        default:
          out.push_back(e);
          break;
      }
    }
    return std::nullopt;
  }

  std::optional<Json> parseValue() {
    skipBlanks();
    if (pos_ >= text_.size()) return std::nullopt;
    const char c = text_[pos_];
    if (c == '"') {
      std::optional<std::string> s = parseString();
      if (!s) return std::nullopt;
      return Json{std::move(*s)};
    }
    if (c == '[') {
      ++pos_;
      JsonArray items;
      if (take(']')) return Json{std::move(items)};
      do {
        std::optional<Json> item = parseValue();
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
      } while (take(','));
      if (!take(']')) return std::nullopt;
      return Json{std::move(items)};
    }
    if (c == '{') {
      ++pos_;
      JsonObject members;
      if (take('}')) return Json{std::move(members)};
      do {
        std::optional<std::string> key = parseString();
        if (!key || !take(':')) return std::nullopt;
        std::optional<Json> member = parseValue();
        if (!member) return std::nullopt;
        members.emplace_back(std::move(*key), std::move(*member));
      } while (take(','));
      if (!take('}')) return std::nullopt;
      return Json{std::move(members)};
    }
    for (const auto& [word, value] : {std::pair<std::string_view, Json>{"true", Json{true}},
                                      {"false", Json{false}},
                                      {"null", Json{nullptr}}}) {
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return value;
      }
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("+-.0123456789eE").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    if (pos_ == start) return std::nullopt;
    return Json{std::strtod(std::string(text_.substr(start, pos_ - start)).c_str(), nullptr)};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// --- The generator ---------------------------------------------------------------------------

struct FieldSet {
  std::string description;
  std::string user;
  std::string command;
  std::optional<std::string> currentDirectory;
};

class Generator {
 public:
  explicit Generator(unsigned long long seed) : random_(seed) {}

  FieldSet next() {
    FieldSet set;
    const int words = pick(4);
    for (int i = 0; i < words; ++i) set.description += mixed(plainText, hostileText);
    if (chance(10)) set.description = any(blanks) + set.description + any(blanks);
    if (chance(3)) set.description += "\\";
    set.user = chance(85) ? any(existingUsers) : any(hostileUsers);
    if (chance(10)) set.user = any(blanks) + set.user + any(blanks);

    if (chance(5)) set.command += any(blanks);
    set.command +=
        (chance(70) ? std::string() : any(prefixes)) + mixed(plainPrograms, hostilePrograms);
    const int arguments = pick(4);
    for (int i = 0; i < arguments; ++i) {
      set.command += any(separators) + mixed(plainArguments, hostileArguments);
      if (chance(10)) set.command += mixed(plainArguments, hostileArguments);  // glued
    }
    if (chance(3)) set.command += "\\";
    set.currentDirectory = chance(50) ? std::optional<std::string>("/") : any(currentDirectories);
    return set;
  }

 private:
  // Blanks, quotes (left open too), backslashes (also last), C escapes, specifiers (known,
  // unknown, "%%", "% "), variables, ";", every prefix alone, repeated and combined, relative
  // paths and paths that end in "/", CJK, combining marks, non-characters, control characters.
  // Each piece is plain (meant to be accepted) seven times in eight.
  inline static const std::vector<std::string> blanks = {" ", "  ", "\t", " \t"};
  inline static const std::vector<std::string> separators = {" ", " ", " ", "  ", "\t", " \t "};
  inline static const std::vector<std::string> plainText = {
      "web",     "服务", "日本語 ", "e\u0301", "x\u0301\u0302",
      " ",       "  ",   "\t",      "\"",      "'",
      "\\",      "\\n",  "\\x41",   "%n",      "%N",
      "%p",      "%i",   "%j",      "%J",      "%f",
      "%H",      "%m",   "%b",      "%U",      "%u",
      "%T",      "%t",   "%%",      "% ",      "%",
      "50% off", "$VAR", "${VAR}",  ";",       " ; ",
      "@",       "-",    "|",       "a=b",     "#",
      "[red]"};
  inline static const std::vector<std::string> hostileText = {
      "%K", "%Z", "%D", "%c", "a %K", "\uFDD0", "\uFFFE", "\x01", "\x1b[31m", "%%%Z"};
  inline static const std::vector<std::string> existingUsers = {"root", "nobody", "daemon", "0",
                                                                ""};
  // Values systemd rejects as a user name or UID, whatever users the machine has.
  inline static const std::vector<std::string> hostileUsers = {
      "65535", "4294967295", "4294967296", "a:b", "x/y",    "%Z",     "%u", "%%", "-1",    "-",
      ".",     "..",         "00",         "01",  "r\x01t", "\uFDD0", ":",  "/",  "ro:ot", "\\"};
  inline static const std::vector<std::string> prefixes = {
      "-",  "@",  ":",  "+",  "!",   "!!", "-@:+", ":-", "-!!", "--",  "@@",
      "::", "++", "+!", "!+", "!!!", "|",  "-|",   "|-", "@-",  "!!+", ";"};
  inline static const std::vector<std::string> plainPrograms = {"/bin/sleep",
                                                                "/usr/bin/env",
                                                                "/bin/echo",
                                                                "sleep",
                                                                "env",
                                                                "/opt//x/./run",
                                                                "\"/opt/my app/run\"",
                                                                "'/opt/it'\"s\"/run",
                                                                "/opt/a\\x20b/run",
                                                                "/opt/a\\sb/run",
                                                                "/opt/a\\101b/run",
                                                                "/opt/a\\u00e9b/run",
                                                                "/opt/a%%b/run",
                                                                "/opt/a%-b/run",
                                                                "/opt/日本/run",
                                                                "/opt/e\u0301/run",
                                                                "/opt/$VAR/run",
                                                                "/opt/x|y",
                                                                "/opt/a%",
                                                                "/"};
  inline static const std::vector<std::string> hostilePrograms = {
      "/opt/${VAR}/x", "bin/sleep",   "./sleep",    "../bin/sleep",
      "/opt/x/",       "/opt/x/.",    "/opt/x/..",  "/opt/\\uFDD0/run",
      "/opt/a\\qb",    "/opt/a\\\\b", "/opt/a\\tb", "/opt/a\\x25nb/run",
      "/opt/%n/run",   "%h/bin/x",    "%t/x",       "/opt/a%Z/run",
      "\"/opt/q",      "/opt/q\"",    "\\;",        "\"\"",
      "/opt/\uFDD0",   "/opt/a\x01",  ";"};
  inline static const std::vector<std::string> plainArguments = {
      "100", "1000",  "'a b'",   "\"x y\"",     "a\\ b",     "\\;",    "%n",        "%N",
      "%p",  "%i",    "%j",      "%f",          "%H",        "%m",     "%b",        "%U",
      "%u",  "%t",    "%T",      "%%",          "%",         "% ",     "$VAR",      "${VAR}",
      "$$",  "\\x41", "\\u00e9", "\"\"",        "''",        "日本語", "e\u0301",   "\\t",
      "\\n", "\\s",   "$5",      "$",           "a\"b c\"d", "\\\\",   "pa$$word",  "@",
      "-",   "|",     "!",       "\\U0001F600", "\\101",     "\\xff",  "\\x24HOME", "${X}y"};
  // Unknown escapes ("Ignoring unknown escape sequences") among them.
  inline static const std::vector<std::string> hostileArguments = {
      "\"100", "'open", ";",     "%Z",          "%K",   "%D",   "%c",    "\\uFDD0",
      "\\q",   "a\\ b", "\\x00", "\\UFFFFFFFF", "\x01", "x\\y", "\uFDD0"};
  inline static const std::vector<std::string> currentDirectories = {"/srv/tolvane 50%n",
                                                                     "/home/admin"};

  const std::string& mixed(const std::vector<std::string>& plain,
                           const std::vector<std::string>& hostile) {
    return chance(88) ? any(plain) : any(hostile);
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n)(random_); }
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }
  const std::string& any(const std::vector<std::string>& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random_)];
  }

  std::mt19937_64 random_;
};

// --- What the fields mean to systemd, as this tool reads them ------------------------------

/// The values of the specifiers the generator uses, for unit `name` in the container.
struct SpecifierValues {
  std::map<char, std::string> common;

  std::map<char, std::string> forUnit(const std::string& name) const {
    std::map<char, std::string> values = common;
    const std::string id = name.substr(0, name.size() - 8);  // no ".service"
    values['n'] = name;
    values['N'] = id;
    values['p'] = id;
    values['P'] = id;
    values['i'] = "";
    values['I'] = "";
    values['j'] = id.substr(id.rfind('-') + 1);
    values['J'] = values['j'];
    std::string path = "/" + id;
    std::replace(path.begin(), path.end(), '-', '/');
    values['f'] = path;
    values['y'] = "/etc/systemd/system/" + name;
    values['Y'] = "/etc/systemd/system";
    values['d'] = values['t'] + "/credentials/" + name;
    return values;
  }
};

/// `text` with its specifiers resolved as systemd does; nothing when it holds one whose value
/// the test does not know.
std::optional<std::string> resolve(std::string_view text,
                                   const std::map<char, std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[++i];
    if (next == '%') {
      out.push_back('%');
    } else if (std::isalnum(static_cast<unsigned char>(next))) {
      const auto found = values.find(next);
      if (found == values.end()) return std::nullopt;
      out += found->second;
    } else {
      out.push_back('%');
      out.push_back(next);
    }
  }
  return out;
}

/// systemd's path_simplify: repeated slashes and "." components go, ".." stays.
std::string simplify(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(from, slash - from);
    if (!part.empty() && part != ".") parts.push_back(part);
    from = slash + 1;
  }
  std::string out = path.starts_with('/') ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "/";
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string printable(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
      out += buffer;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string describe(const unit::ServiceConfig& conf) {
  return "Description=" + printable(conf.Description) + " User=" + printable(conf.User) +
         " ExecStart=" + printable(conf.Command) +
         " WorkingDirectory=" + printable(conf.WorkingDirectory);
}

/// What systemd must hold when it reads the unit as typed.
struct Expected {
  std::string description;
  std::string user;
  std::string workingDirectory;
  std::string path;
  std::vector<std::string> argv;
  std::set<std::string> flags;
};

std::optional<Expected> expectedReading(const unit::ServiceConfig& conf,
                                        const SpecifierValues& specifiers) {
  const std::map<char, std::string> values = specifiers.forUnit(conf.Name);
  Expected expected;
  const std::optional<std::string> description =
      resolve(unit::unitFileValue(conf.Description), values);
  if (!description) return std::nullopt;
  // Without a description (also one that resolves to nothing, "%i"), systemd shows the name.
  expected.description = description->empty() ? conf.Name : *description;
  expected.user = unit::unitFileValue(conf.User);
  const std::optional<std::string> directory = resolve(conf.WorkingDirectory, values);
  if (!directory) return std::nullopt;
  expected.workingDirectory = simplify(*directory);

  // systemd holds the arguments as the file has them, before it substitutes variables: the
  // command as written ("$" doubled), not as typed.
  const unit::CommandReading reading = unit::readCommandLine(unit::execStartValue(conf.Command));
  const std::optional<std::string> program = resolve(reading.line.program, values);
  if (!program) return std::nullopt;
  expected.path = simplify(*program);
  for (std::size_t i = 0; i < reading.line.argv.size(); ++i) {
    const std::optional<std::string> argument = resolve(reading.line.argv[i], values);
    if (!argument) return std::nullopt;
    expected.argv.push_back(*argument);
  }
  const std::string& prefixes = reading.line.prefixes;
  if (prefixes.find('-') != std::string::npos) expected.flags.insert("ignore-failure");
  if (prefixes.find('+') != std::string::npos) expected.flags.insert("privileged");
  if (prefixes.find(':') != std::string::npos) expected.flags.insert("no-env-expand");
  const auto bangs = std::count(prefixes.begin(), prefixes.end(), '!');
  if (bangs == 2) {
    expected.flags.insert("ambient");
  } else if (bangs == 1) {
    expected.flags.insert("no-setuid");
  }
  return expected;
}

/// What systemd holds, read over D-Bus.
struct Held {
  std::string loadState;
  std::string description;
  std::string user;
  std::string workingDirectory;
  std::vector<std::string> paths;
  std::vector<std::vector<std::string>> argvs;
  std::vector<std::set<std::string>> flags;
  std::vector<std::string> warnings;
  bool complete = false;
};

/// The manager's warnings that leave the meaning as typed.
bool isHarmlessWarning(std::string_view line) {
  // User=nobody is what was asked for; systemd only says it is not safe.
  return line.find("Special user nobody configured, this is not safe!") != std::string_view::npos;
}

/// Where systemd's reading differs from `expected`: empty when it read the unit as typed.
std::string differences(const Expected& expected, const Held& held) {
  std::ostringstream out;
  if (!held.complete) out << " [D-Bus could not read the unit]";
  if (held.loadState != "loaded") out << " [LoadState " << held.loadState << "]";
  if (held.description != expected.description) {
    out << " [Description " << printable(held.description) << " instead of "
        << printable(expected.description) << "]";
  }
  if (held.user != expected.user) {
    out << " [User " << printable(held.user) << " instead of " << printable(expected.user) << "]";
  }
  if (held.workingDirectory != expected.workingDirectory) {
    out << " [WorkingDirectory " << printable(held.workingDirectory) << " instead of "
        << printable(expected.workingDirectory) << "]";
  }
  if (held.paths.size() != 1) {
    out << " [" << held.paths.size() << " commands]";
  } else {
    // A later systemd may look a bare program name up when it loads the unit.
    const bool relative = !expected.path.starts_with('/');
    const auto samePath = [&](const std::string& got, const std::string& want) {
      return got == want || (relative && got.ends_with("/" + want));
    };
    if (!samePath(held.paths[0], expected.path)) {
      out << " [program " << printable(held.paths[0]) << " instead of " << printable(expected.path)
          << "]";
    }
    std::vector<std::string> argv = held.argvs[0];
    if (relative && !argv.empty() && expected.argv.size() == argv.size() &&
        !expected.argv.empty() && samePath(argv[0], expected.argv[0])) {
      argv[0] = expected.argv[0];
    }
    if (argv != expected.argv) {
      out << " [argv";
      for (const std::string& arg : held.argvs[0]) out << " " << printable(arg);
      out << " instead of";
      for (const std::string& arg : expected.argv) out << " " << printable(arg);
      out << "]";
    }
    if (held.flags[0] != expected.flags) out << " [other prefixes]";
  }
  for (const std::string& warning : held.warnings) {
    if (!isHarmlessWarning(warning)) out << " [warning: " << warning << "]";
  }
  return out.str();
}

/// The D-Bus object path of unit `name` (sd-bus's label escaping).
std::string unitObjectPath(std::string_view name) {
  std::string path = "/org/freedesktop/systemd1/unit/";
  for (const char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      path.push_back(c);
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "_%02x", static_cast<unsigned char>(c));
      path += buffer;
    }
  }
  return path;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> stringsOf(const Json& value) {
  std::vector<std::string> out;
  if (const JsonArray* items = value.array()) {
    for (const Json& item : *items) {
      if (const std::string* s = item.string()) out.push_back(*s);
    }
  }
  return out;
}

/// The value of property `name` in busctl's answer to GetAll, or nothing.
const Json* property(const Json& answer, std::string_view name) {
  const Json* data = answer.member("data");
  if (data == nullptr || data->array() == nullptr || data->array()->empty()) return nullptr;
  const Json* variant = data->array()->front().member(name);
  return variant == nullptr ? nullptr : variant->member("data");
}

std::string stringProperty(const Json& answer, std::string_view name) {
  const Json* value = property(answer, name);
  return value != nullptr && value->string() ? *value->string() : std::string();
}

/// Reads what systemd holds for each of `names`: all its properties in one GetAll call per
/// unit, a few at a time, each answer into a file of its own.
std::vector<Held> readBack(const std::vector<std::string>& names, const std::string& run) {
  const std::string root = "/proc/" + std::to_string(containerLeader()) + "/root";
  const std::string folder = "/tmp/tolvane-diff-" + run;
  std::filesystem::create_directories(root + folder);
  {
    std::ofstream list(root + folder + "/units");
    for (std::size_t i = 0; i < names.size(); ++i) {
      list << i << " " << unitObjectPath(names[i]) << "\n";
    }
  }
  shellInContainer("cd " + folder +
                   " && xargs -P 4 -L 1 sh -c 'busctl --json=short call "
                   "org.freedesktop.systemd1 \"$1\" org.freedesktop.DBus.Properties GetAll s \"\" "
                   "> \"$0.json\" 2>/dev/null' < units");
  std::vector<Held> held(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::ifstream in(root + folder + "/" + std::to_string(i) + ".json");
    std::ostringstream text;
    text << in.rdbuf();
    const std::optional<Json> answer = JsonReader(text.str()).read();
    if (!answer || property(*answer, "LoadState") == nullptr) continue;
    Held& h = held[i];
    h.loadState = stringProperty(*answer, "LoadState");
    h.description = stringProperty(*answer, "Description");
    h.workingDirectory = stringProperty(*answer, "WorkingDirectory");
    h.user = stringProperty(*answer, "User");
    if (const Json* commands = property(*answer, "ExecStartEx"); commands && commands->array()) {
      for (const Json& command : *commands->array()) {
        const JsonArray* fields = command.array();
        if (fields == nullptr || fields->size() < 3 || !(*fields)[0].string()) continue;
        h.paths.push_back(*(*fields)[0].string());
        h.argvs.push_back(stringsOf((*fields)[1]));
        const std::vector<std::string> flags = stringsOf((*fields)[2]);
        h.flags.emplace_back(flags.begin(), flags.end());
      }
    }
    h.complete = true;
  }
  std::filesystem::remove_all(root + folder);
  return held;
}

const char* problemName(unit::ConfigProblem problem) {
  using P = unit::ConfigProblem;
  switch (problem) {
    case P::EndsInBackslash:
      return "ends in a backslash";
    case P::UnsafeText:
      return "control character or non-character";
    case P::UnknownSpecifier:
      return "unknown specifier";
    case P::UnbalancedQuote:
      return "quote left open";
    case P::SeveralCommands:
      return "lone ;";
    case P::NoProgram:
      return "no program";
    case P::UnknownPrefix:
      return "prefix systemd does not take there";
    case P::SpecifierInProgram:
      return "specifier in the program";
    case P::UnsafeProgram:
      return "unsafe program";
    case P::DirectoryProgram:
      return "program names a directory";
    case P::InvalidProgramPath:
      return "relative path with a slash";
    case P::UnknownEscape:
      return "unknown escape";
    case P::VariableInProgram:
      return "variable substitution in the program";
    case P::UnsafeArgument:
      return "argument not UTF-8";
    case P::InvalidUser:
      return "user systemd rejects";
    case P::UnknownUser:
      return "user the machine does not know";
    case P::DynamicUser:
      return "user of systemd's dynamic range";
    case P::HiddenName:
      return "name beginning with a dot";
    case P::UnsafeDirectory:
      return "working directory";
  }
  return "other";
}

unsigned long long seedFromEnvironment() {
  if (const char* text = std::getenv("TOLVANE_DIFF_SEED"); text != nullptr && *text != '\0') {
    return std::strtoull(text, nullptr, 10);
  }
  return std::random_device{}();
}

int casesFromEnvironment() {
  if (const char* text = std::getenv("TOLVANE_DIFF_CASES"); text != nullptr && *text != '\0') {
    return std::max(1, std::atoi(text));
  }
  return 400;
}

class RulesAgainstSystemd : public ContainerTest {};

TEST_F(RulesAgainstSystemd, EveryAcceptedFieldSetIsReadAsTyped) {
  const unsigned long long seed = seedFromEnvironment();
  const int caseCount = casesFromEnvironment();
  std::cout << "seed " << seed << " (TOLVANE_DIFF_SEED=" << seed << " repeats this run)\n";
  RecordProperty("seed", std::to_string(seed));

  // Names of this run alone: the journal holds those of earlier runs, of the same seed too.
  const std::string run = std::to_string(std::random_device{}() % 1000000);
  const std::string unitRoot = "/proc/" + std::to_string(containerLeader()) + "/root";
  const std::string directory = "/etc/systemd/system/";
  struct Written {
    unit::ServiceConfig conf;
    bool accepted;
  };
  struct RemoveUnits {
    std::string run;
    ~RemoveUnits() {
      shellInContainer("rm -f /etc/systemd/system/tolvane-diff-" + run +
                       "-*.service; systemctl daemon-reload");
    }
  } removeUnits{run};
  std::vector<Written> written;
  constexpr int maxAskedRefusals = 150;
  int askedRefusals = 0;
  int accepted = 0;
  int refused = 0;
  Generator generator(seed);
  for (int i = 0; i < caseCount; ++i) {
    const FieldSet set = generator.next();
    unit::ServiceConfig conf{"tolvane-diff-" + run + "-" + std::to_string(i) + ".service",
                             set.description, set.user, set.command,
                             unit::workingDirectoryFor(set.command, set.currentDirectory)};
    const bool isAccepted = !unit::checkServiceConfig(conf);
    isAccepted ? ++accepted : ++refused;
    // A refused set is asked about when each of its lines is one line of the file.
    bool singleLines = true;
    for (const std::string* value :
         {&conf.Description, &conf.User, &conf.Command, &conf.WorkingDirectory}) {
      if (value->find_first_of("\n\r") != std::string::npos || value->ends_with('\\')) {
        singleLines = false;
      }
    }
    // A sample, to keep the run short.
    if (!isAccepted && (!singleLines || askedRefusals >= maxAskedRefusals)) continue;
    if (!isAccepted) ++askedRefusals;
    std::ofstream file(unitRoot + directory + conf.Name, std::ios::binary);
    file << unit::renderUnitFile(conf);
    ASSERT_TRUE(file.good()) << "writing " << conf.Name;
    written.push_back({conf, isAccepted});
  }
  // The values of the specifiers that depend on the machine, not on the unit, as systemd has
  // them: one unit each whose description is "<%X>" (a value, not a reading under test).
  constexpr std::string_view machineSpecifiers = "CELSthsaAbBHlqmMovwWgGuUTV";
  for (const char letter : machineSpecifiers) {
    const unit::ServiceConfig probe{"tolvane-diff-" + run + "-specifier-" + letter + ".service",
                                    std::string("<%") + letter + ">", "", "/bin/true", "/"};
    std::ofstream file(unitRoot + directory + probe.Name, std::ios::binary);
    file << unit::renderUnitFile(probe);
  }
  ASSERT_EQ(runInContainer({"systemctl", "daemon-reload"}).exitCode, 0);

  std::vector<std::string> names;
  for (const Written& w : written) names.push_back(w.conf.Name);
  for (const char letter : machineSpecifiers) {
    names.push_back("tolvane-diff-" + run + "-specifier-" + letter + ".service");
  }
  std::vector<Held> held = readBack(names, run);
  SpecifierValues specifiers;
  for (std::size_t i = 0; i < machineSpecifiers.size(); ++i) {
    const std::string& shown = held[written.size() + i].description;
    ASSERT_TRUE(shown.size() >= 2 && shown.front() == '<' && shown.back() == '>')
        << "%" << machineSpecifiers[i] << " gave " << printable(shown);
    specifiers.common[machineSpecifiers[i]] = shown.substr(1, shown.size() - 2);
  }

  // The manager logs what it makes of a file when it loads the unit, naming the file or unit.
  ASSERT_EQ(runInContainer({"journalctl", "--sync"}).exitCode, 0);
  const std::string marker = "tolvane-diff-" + run + "-";
  for (const std::string& line : splitLines(
           shellInContainer("journalctl _PID=1 -o cat --no-pager | grep -F -- '" + marker + "'")
               .output)) {
    for (std::size_t at = line.find(marker); at != std::string::npos;
         at = line.find(marker, at + 1)) {
      std::size_t end = at + marker.size();
      while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
      if (line.compare(end, 8, ".service") != 0 || end == at + marker.size()) continue;
      const std::size_t index =
          std::stoul(line.substr(at + marker.size(), end - at - marker.size()));
      const std::string name = marker + std::to_string(index) + ".service";
      const auto found = std::find(names.begin(), names.end(), name);
      if (found != names.end()) held[found - names.begin()].warnings.push_back(line);
      break;
    }
  }

  int falseRefusals = 0;
  int refusedAsked = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const Written& w = written[i];
    const std::optional<Expected> expected = expectedReading(w.conf, specifiers);
    if (w.accepted) {
      ASSERT_TRUE(expected) << "a specifier the test has no value for: " << describe(w.conf);
      const std::string difference = differences(*expected, held[i]);
      EXPECT_EQ(difference, "") << "systemd read otherwise what the rules accepted: "
                                << describe(w.conf);
    } else {
      ++refusedAsked;
      // Read as typed, and the service would start in its program's directory.
      const auto slash = expected ? expected->path.rfind('/') : std::string::npos;
      const bool rightDirectory =
          expected && (slash == std::string::npos ||
                       simplify(expected->path.substr(0, slash + 1)) == expected->workingDirectory);
      // D-Bus shows the arguments before substitution: the running program shows this refusal
      // (EveryAcceptedCommandReachesTheRunningProgramAsTyped).
      const bool seenOnlyWhenRunning =
          unit::checkServiceConfig(w.conf)->problem == unit::ConfigProblem::VariableInProgram;
      if (expected && rightDirectory && !seenOnlyWhenRunning &&
          differences(*expected, held[i]).empty()) {
        ++falseRefusals;
        std::cout << "false refusal (" << problemName(unit::checkServiceConfig(w.conf)->problem)
                  << "): " << describe(w.conf) << "\n";
      }
    }
  }
  std::cout << "seed " << seed << ": cases " << caseCount << ", accepted " << accepted
            << ", refused " << refused << " (" << refusedAsked << " asked), false refusals "
            << falseRefusals << "\n";
  RecordProperty("cases", caseCount);
  RecordProperty("accepted", accepted);
  RecordProperty("refused", refused);
  RecordProperty("false_refusals", falseRefusals);
}

// --- What the running program receives ---------------------------------------------------

/// Commands that keep running, "/bin/sh -c 'sleep 3000; :' ARGUMENTS" (the shell waits for the
/// sleep, so its own arguments stay in /proc/PID/cmdline), the shell run under names and folders
/// that need quotes, escapes and specifiers, with arguments full of "$", "$$", "${X}", "%" and
/// escapes.
class RunningGenerator {
 public:
  explicit RunningGenerator(unsigned long long seed) : random_(seed) {}

  /// The folder under which the holders (links to /bin/sh) lie.
  static constexpr std::string_view holders = "/opt/tolvane-run";
  /// Where the holders lie, as each must exist in the container.
  static std::vector<std::string> holderPaths() {
    const std::string base(holders);
    return {base + "/run",      base + "/my app/run", base + "/$V/run",  base + "/a%b/run",
            base + "/日本/run", base + "/${V}/run",   base + "/a$$b/run"};
  }

  FieldSet next() {
    FieldSet set;
    set.description = "running " + any(arguments);
    set.user = any(users);
    std::string prefix = any(prefixes);
    const bool mayHoldVariables =
        prefix.find_first_of("@:") != std::string::npos || chance(10);  // else refused
    set.command = prefix + (mayHoldVariables && chance(40) ? any(variablePrograms) : any(programs));
    if (prefix.find('@') != std::string::npos) set.command += " " + any(arguments);  // argv[0]
    set.command += " -c " + any(scripts);
    const int count = 1 + pick(5);
    for (int i = 0; i < count; ++i) set.command += any(separators) + any(arguments);
    set.currentDirectory = "/";
    return set;
  }

 private:
  inline static const std::vector<std::string> users = {"root", "", "0", "nobody"};
  inline static const std::vector<std::string> prefixes = {"",    "",   "",  "-", ":", "@",
                                                           "-@:", ":@", "+", "!", "-+"};
  inline static const std::vector<std::string> programs = {"/bin/sh",
                                                           "sh",
                                                           "/opt/tolvane-run/run",
                                                           "\"/opt/tolvane-run/my app/run\"",
                                                           "/opt/tolvane-run/my\\x20app/run",
                                                           "/opt/tolvane-run/$V/run",
                                                           "/opt/tolvane-run/\\x24V/run",
                                                           "/opt/tolvane-run/a%%b/run",
                                                           "/opt/tolvane-run/日本/run"};
  // Programs that substitution would change as argv[0]: for "@" and ":" only.
  inline static const std::vector<std::string> variablePrograms = {
      "/opt/tolvane-run/${V}/run", "/opt/tolvane-run/a$$b/run", "'/opt/tolvane-run/a$$b/run'"};
  inline static const std::vector<std::string> scripts = {"'sleep 3000; :'", "\"sleep 3000; :\"",
                                                          "sleep\\s3000;\\s:"};
  inline static const std::vector<std::string> separators = {" ", "  ", "\t"};
  inline static const std::vector<std::string> arguments = {"cost",
                                                            "$5",
                                                            "pa$$word",
                                                            "$HOME",
                                                            "${HOME}",
                                                            "$",
                                                            "$$",
                                                            "$$$",
                                                            "${X}",
                                                            "${HOME}x",
                                                            "a$b",
                                                            "$VAR",
                                                            "${",
                                                            "$}",
                                                            "${HOME",
                                                            "$${HOME}",
                                                            "$HOME$HOME",
                                                            "$INVOCATION_ID",
                                                            "'$HOME'",
                                                            "\"${HOME} x\"",
                                                            "\\x24HOME",
                                                            "\\044{HOME}",
                                                            "\\u0024\\u0024",
                                                            "$%n",
                                                            "%n",
                                                            "%%",
                                                            "50%",
                                                            "%%{HOME}",
                                                            "\\x41",
                                                            "\\u00e9",
                                                            "'a b'",
                                                            "\\;",
                                                            "日本語",
                                                            "\"\"",
                                                            "\\s",
                                                            "$\\x41"};

  int pick(int n) { return std::uniform_int_distribution<int>(0, n)(random_); }
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }
  const std::string& any(const std::vector<std::string>& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random_)];
  }

  std::mt19937_64 random_;
};

int runningCasesFromEnvironment() {
  if (const char* text = std::getenv("TOLVANE_DIFF_RUN_CASES"); text != nullptr && *text != '\0') {
    return std::max(1, std::atoi(text));
  }
  return 80;
}

/// The arguments in a /proc/PID/cmdline: NUL after each.
std::vector<std::string> commandLineArguments(const std::string& cmdline) {
  std::vector<std::string> argv;
  std::size_t from = 0;
  for (std::size_t nul; (nul = cmdline.find('\0', from)) != std::string::npos; from = nul + 1) {
    argv.push_back(cmdline.substr(from, nul - from));
  }
  return argv;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// systemd substitutes variables when it starts the program, after systemctl show and D-Bus
// have shown the arguments: only the running process tells what the program received.
TEST_F(RulesAgainstSystemd, EveryAcceptedCommandReachesTheRunningProgramAsTyped) {
  const unsigned long long seed = seedFromEnvironment();
  const int caseCount = runningCasesFromEnvironment();
  std::cout << "seed " << seed << " (TOLVANE_DIFF_SEED=" << seed << " repeats this run)\n";
  RecordProperty("seed", std::to_string(seed));

  const std::string run = std::to_string(std::random_device{}() % 1000000);
  const std::string marker = "tolvane-run-" + run + "-";
  const std::string root = "/proc/" + std::to_string(containerLeader()) + "/root";
  const std::string folder = "/tmp/" + marker + "out";
  removeAfterwards(std::string(RunningGenerator::holders));
  removeAfterwards(folder);
  struct StopUnits {
    std::string marker;
    ~StopUnits() {
      shellInContainer("systemctl stop '" + marker + "*.service'; rm -f /etc/systemd/system/" +
                       marker + "*.service; systemctl reset-failed '" + marker +
                       "*.service'; systemctl daemon-reload");
    }
  } stopUnits{marker};

  std::string makeHolders = "mkdir -p " + folder;
  for (const std::string& path : RunningGenerator::holderPaths()) {
    const std::string directory = path.substr(0, path.rfind('/'));
    makeHolders += " && mkdir -p '" + directory + "' && ln -sf /bin/sh '" + path + "'";
  }
  ASSERT_EQ(shellInContainer(makeHolders).exitCode, 0) << makeHolders;

  RunningGenerator generator(seed);
  std::vector<unit::ServiceConfig> started;
  int refused = 0;
  for (int i = 0; i < caseCount; ++i) {
    const FieldSet set = generator.next();
    unit::ServiceConfig conf{marker + std::to_string(i) + ".service", set.description, set.user,
                             set.command,
                             unit::workingDirectoryFor(set.command, set.currentDirectory)};
    if (unit::checkServiceConfig(conf)) {
      ++refused;
      continue;
    }
    std::ofstream file(root + "/etc/systemd/system/" + conf.Name, std::ios::binary);
    file << unit::renderUnitFile(conf);
    ASSERT_TRUE(file.good()) << "writing " << conf.Name;
    started.push_back(conf);
  }
  ASSERT_FALSE(started.empty());
  ASSERT_EQ(runInContainer({"systemctl", "daemon-reload"}).exitCode, 0);
  std::vector<std::string> start = {"systemctl", "start"};
  std::string list;
  for (const unit::ServiceConfig& conf : started) {
    start.push_back(conf.Name);
    list += conf.Name + "\n";
  }
  {
    std::ofstream units(root + folder + "/units");
    units << list;
  }
  // The working directory each should run in, for the container to resolve its links (/bin may
  // be a link to /usr/bin).
  SpecifierValues specifiers;
  for (std::size_t i = 0; i < started.size(); ++i) {
    std::ofstream want(root + folder + "/" + std::to_string(i) + ".want", std::ios::binary);
    want << simplify(
        resolve(started[i].WorkingDirectory, specifiers.forUnit(started[i].Name)).value_or(""));
  }
  const RunResult startResult = runInContainer(start);
  EXPECT_EQ(startResult.exitCode, 0) << startResult.output;

  // Each unit has settled when its main process runs the shell's script, or when it is no
  // longer starting or running.
  const std::string settled =
      "n=0; while read -r u; do "
      "pid=$(systemctl show -p MainPID --value \"$u\"); "
      "state=$(systemctl show -p ActiveState --value \"$u\"); "
      "if [ \"$pid\" != 0 ] && tr '\\0' '\\n' < /proc/$pid/cmdline 2>/dev/null | "
      "grep -qxF 'sleep 3000; :'; then n=$((n+1)); "
      "elif [ \"$state\" != active ] && [ \"$state\" != activating ]; then n=$((n+1)); fi; "
      "done < " +
      folder + "/units; echo $n";
  EXPECT_TRUE(waitForOutput(settled, std::to_string(started.size()) + "\n"));
  ASSERT_EQ(shellInContainer("cd " + folder +
                             " && i=0; while read -r u; do "
                             "pid=$(systemctl show -p MainPID --value \"$u\"); "
                             "cat /proc/$pid/cmdline > $i.cmdline 2>/dev/null; "
                             "readlink /proc/$pid/cwd > $i.cwd 2>/dev/null; "
                             "realpath -- \"$(cat $i.want)\" > $i.wantcwd; "
                             "i=$((i+1)); done < units")
                .exitCode,
            0);

  for (std::size_t i = 0; i < started.size(); ++i) {
    const unit::ServiceConfig& conf = started[i];
    const std::map<char, std::string> values = specifiers.forUnit(conf.Name);
    const unit::CommandReading typed = unit::readCommandLine(conf.Command);
    std::vector<std::string> expected;
    for (const std::string& word : typed.line.argv) {
      const std::optional<std::string> argument = resolve(word, values);
      ASSERT_TRUE(argument) << "a specifier the test has no value for: " << describe(conf);
      expected.push_back(*argument);
    }
    const std::string base = root + folder + "/" + std::to_string(i);
    const std::vector<std::string> received = commandLineArguments(readWhole(base + ".cmdline"));
    std::string cwd = readWhole(base + ".cwd");
    if (cwd.ends_with('\n')) cwd.pop_back();
    std::string expectedCwd = readWhole(base + ".wantcwd");
    if (expectedCwd.ends_with('\n')) expectedCwd.pop_back();
    std::ostringstream difference;
    if (received != expected) {
      difference << " [argv";
      for (const std::string& arg : received) difference << " " << printable(arg);
      difference << " instead of";
      for (const std::string& arg : expected) difference << " " << printable(arg);
      difference << "]";
    }
    if (cwd != expectedCwd) {
      difference << " [working directory " << printable(cwd) << " instead of "
                 << printable(expectedCwd) << "]";
    }
    EXPECT_EQ(difference.str(), "")
        << "the running program received otherwise what was typed: " << describe(conf)
        << "; the file said ExecStart=" << printable(unit::execStartValue(conf.Command));
  }
  std::cout << "seed " << seed << ": cases " << caseCount << ", running " << started.size()
            << ", refused " << refused << "\n";
  RecordProperty("running", static_cast<int>(started.size()));
  RecordProperty("refused", refused);
}

}  // namespace
}  // namespace systemtest
