/*
 * Draws random form fields and works out what systemd should make of them, so that a test can
 * compare this with the real thing. Generator builds a FieldSet piece by piece from fixed lists.
 * For the expected side, SpecifierValues makes one unit's table with forUnit, resolve replaces
 * specifiers from that table, and simplify tidies a path. printable and describe turn a case into
 * one line of text for a failure message. The seed is the only input to the random draws, so
 * inserting, removing or reordering a draw changes every later case of a known seed.
 */
#pragma once
// What the differential tests of the form's rules share: the generated field sets, what a
// field means to systemd as this tool reads it (specifiers, paths), how a case is printed, the
// seed, and the fixture that boots the container.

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

// --- The generator ---------------------------------------------------------------------------

struct FieldSet {
  std::string description;
  std::string user;
  std::string command;
  // Passed to unit::workingDirectoryFor together with the command. Generator and RunningGenerator
  // both set it in each set they return, so the empty state does not come up in generated cases.
  std::optional<std::string> currentDirectory;
};

class Generator {
 public:
  explicit Generator(unsigned long long seed) : random_(seed) {}

  FieldSet next() {
    FieldSet set;
    // pick includes both ends, so this gives 0 to 4 pieces; with 0 the description stays empty
    // unless blanks or a backslash are added below.
    const int words = pick(4);
    for (int i = 0; i < words; ++i) set.description += mixed(plainText, hostileText);
    if (chance(10)) set.description = any(blanks) + set.description + any(blanks);
    // In a unit file a backslash at the end of a line joins the next line to it, so a value ending
    // in one could swallow the setting that follows.
    if (chance(3)) set.description += "\\";
    set.user = chance(85) ? any(existingUsers) : any(hostileUsers);
    if (chance(10)) set.user = any(blanks) + set.user + any(blanks);

    if (chance(5)) set.command += any(blanks);
    // Three commands in ten get a prefix, put directly before the program with no blank: "-@:+"
    // and "sleep" give "-@:+sleep".
    set.command +=
        (chance(70) ? std::string() : any(prefixes)) + mixed(plainPrograms, hostilePrograms);
    const int arguments = pick(4);
    for (int i = 0; i < arguments; ++i) {
      set.command += any(separators) + mixed(plainArguments, hostileArguments);
      // No separator goes before this piece, so 100 followed by 'a b' becomes 100'a b', where a
      // quote opens in the middle of a word.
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
  // Pieces are joined without separators, so neighbours can form something no list spells out: "%"
  // followed by "web" reads as the specifier "%w".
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
    // The two lists only weight the draw. Nothing in a FieldSet records which list a piece came
    // from, so a test cannot take the expected verdict from here.
    return chance(88) ? any(plain) : any(hostile);
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n)(random_); }
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }
  // The list must not be empty, as size() - 1 would wrap around. The reference points into a
  // static list and stays valid after the call.
  const std::string& any(const std::vector<std::string>& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random_)];
  }

  // Every draw advances this engine. Its numbers are fixed by the C++ standard, but the mapping
  // done by uniform_int_distribution is not, so a seed repeats its cases only with the same
  // standard library.
  std::mt19937_64 random_;
};

// --- What the fields mean to systemd, as this tool reads them ------------------------------

/// The values of the specifiers the generator uses, for unit `name` in the container.
struct SpecifierValues {
  // Values that do not depend on the unit, filled in by the test. A specifier found neither here
  // nor in forUnit makes resolve return nothing.
  std::map<char, std::string> common;

  std::map<char, std::string> forUnit(const std::string& name) const {
    std::map<char, std::string> values = common;
    // Cuts eight characters whatever they are, so the name must end in ".service". The values
    // below also assume a unit without an "@" instance and without \xNN escapes in its name.
    const std::string id = name.substr(0, name.size() - 8);  // no ".service"
    values['n'] = name;
    values['N'] = id;
    values['p'] = id;
    values['P'] = id;
    values['i'] = "";
    values['I'] = "";
    // For "tolvane-run-7-3" this is "3". Without a dash rfind gives npos, npos + 1 is 0, and the
    // whole id is taken.
    values['j'] = id.substr(id.rfind('-') + 1);
    values['J'] = values['j'];
    std::string path = "/" + id;
    std::replace(path.begin(), path.end(), '-', '/');
    // "tolvane-run-7-3" becomes "/tolvane/run/7/3".
    values['f'] = path;
    values['y'] = "/etc/systemd/system/" + name;
    values['Y'] = "/etc/systemd/system";
    values['d'] = values['t'] + "/credentials/" + name;
    return values;
  }
};

/// `text` with its specifiers resolved as systemd does; nothing when it holds one whose value
/// the test does not know.
inline std::optional<std::string> resolve(std::string_view text,
                                          const std::map<char, std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" at the very end has nothing to introduce and stays, so "50%" is unchanged.
    if (text[i] != '%' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[++i];
    // Both characters are consumed, so "%%n" gives the text "%n" and is not resolved a second
    // time.
    if (next == '%') {
      out.push_back('%');
    } else if (std::isalnum(static_cast<unsigned char>(next))) {
      const auto found = values.find(next);
      if (found == values.end()) return std::nullopt;
      out += found->second;
    } else {
      // A "%" before a character that is neither letter nor digit is ordinary text:
      // "/opt/a%-b/run" stays as it is.
      out.push_back('%');
      out.push_back(next);
    }
  }
  return out;
}

/// systemd's path_simplify: repeated slashes and "." components go, ".." stays.
inline std::string simplify(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(from, slash - from);
    // "/opt//x/./run" leaves opt, x and run, joined below to "/opt/x/run".
    if (!part.empty() && part != ".") parts.push_back(part);
    from = slash + 1;
  }
  std::string out = path.starts_with('/') ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "/";
    out += parts[i];
  }
  // A path with no parts left is "/" if it began with a slash, otherwise ".", also for empty
  // input.
  return out.empty() ? "." : out;
}

inline std::string printable(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are not escaped, so UTF-8 text stays readable in the message.
    if (byte < 0x20 || byte == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
      out += buffer;
    } else if (c == '"' || c == '\\') {
      // Doubling the backslash keeps a typed \x01, shown as \\x01, apart from the control byte,
      // shown as \x01.
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

inline std::string describe(const unit::ServiceConfig& conf) {
  return "Description=" + printable(conf.Description) + " User=" + printable(conf.User) +
         " ExecStart=" + printable(conf.Command) +
         " WorkingDirectory=" + printable(conf.WorkingDirectory);
}

inline unsigned long long seedFromEnvironment() {
  // An empty variable counts as unset. Without the variable each call returns another number, so a
  // test must call this once and keep the result for printing.
  if (const char* text = std::getenv("TOLVANE_DIFF_SEED"); text != nullptr && *text != '\0') {
    return std::strtoull(text, nullptr, 10);
  }
  return std::random_device{}();
}

/// The form's rules against the systemd in the container.
class RulesAgainstSystemd : public ContainerTest {};

}  // namespace systemtest
