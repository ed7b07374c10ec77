/*
 * Builds random field sets by joining short pieces drawn from fixed lists. Each call of next()
 * draws from one engine started by the seed, so a set depends on the seed and on the draws before
 * it: adding, removing or reordering a draw, or changing a list's length, can change what follows
 * for the same seed. any() draws one entry evenly, mixed() first chooses between a plain and a
 * hostile list, and chance() and pick() decide whether and how often a piece is added. A set does
 * not say which pieces went into it, so the expected verdict has to come from elsewhere.
 */
#pragma once
// A seeded generator of the form's field sets from a hostile alphabet, for the tests that hold
// the form's rules against systemd.

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace systemtest {

// The strings are raw: they can hold outer blanks, open quotes and control characters, so escape
// them before printing a failing set. The command is one unsplit line, program and arguments
// together.
struct FieldSet {
  std::string description;
  std::string user;
  std::string command;
  std::optional<std::string> currentDirectory;
};

class Generator {
 public:
  // The engine's number sequence is fixed by the C++ standard, but the distributions' results are
  // not, so a seed reproduces its sets only with the same standard library.
  explicit Generator(unsigned long long seed) : random_(seed) {}

  FieldSet next() {
    FieldSet set;
    const int words = pick(4);
    // Nothing is put between the pieces, so two plain ones can form something new: "%" followed by
    // "%n" reads "%%n".
    for (int i = 0; i < words; ++i) set.description += mixed(plainText, hostileText);
    if (chance(10)) set.description = any(blanks) + set.description + any(blanks);
    // Comes after the outer blanks are added, so that the backslash really is the last character.
    if (chance(3)) set.description += "\\";
    set.user = chance(85) ? any(existingUsers) : any(hostileUsers);
    if (chance(10)) set.user = any(blanks) + set.user + any(blanks);

    if (chance(5)) set.command += any(blanks);
    // The prefix stands directly before the program, with no blank and outside its quotes: "-@:+"
    // and "/bin/sleep" give "-@:+/bin/sleep".
    set.command +=
        (chance(70) ? std::string() : any(prefixes)) + mixed(plainPrograms, hostilePrograms);
    const int arguments = pick(4);
    for (int i = 0; i < arguments; ++i) {
      set.command += any(separators) + mixed(plainArguments, hostileArguments);
      // With no separator, the second piece continues the same word: "'a b'" and "100" give "'a
      // b'100". After a piece that leaves a quote open, later separators fall inside the quotes.
      if (chance(10)) set.command += mixed(plainArguments, hostileArguments);  // glued
    }
    if (chance(3)) set.command += "\\";
    // The optional is filled in every set: "/" half the time, otherwise one of the two listed
    // directories, a quarter each.
    set.currentDirectory = chance(50) ? std::optional<std::string>("/") : any(currentDirectories);
    return set;
  }

 private:
  // Blanks, quotes (left open too), backslashes (also last), C escapes, specifiers (known,
  // unknown, "%%", "% "), variables, ";", every prefix alone, repeated and combined, relative
  // paths and paths that end in "/", CJK, combining marks, non-characters, control characters.
  // Each piece is plain (meant to be accepted) seven times in eight.
  inline static const std::vector<std::string> blanks = {" ", "  ", "\t", " \t"};
  // Repeated entries are weights: a single space fills three of the six places, so it is drawn
  // half the time.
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
  // A C++ hex escape takes in every hex digit that follows. "\x1b[31m" works because "[" is none,
  // but "\x01b" would be the single character 0x1B, so split the literal when such a digit must
  // follow.
  inline static const std::vector<std::string> hostileText = {
      "%K", "%Z", "%D", "%c", "a %K", "\uFDD0", "\uFFFE", "\x01", "\x1b[31m", "%%%Z"};
  inline static const std::vector<std::string> existingUsers = {"root", "nobody", "daemon", "0",
                                                                ""};
  // Values systemd rejects as a user name or UID, whatever users the machine has.
  inline static const std::vector<std::string> hostileUsers = {
      "65535", "4294967295", "4294967296", "a:b", "x/y",    "%Z",     "%u", "%%", "-1",    "-",
      ".",     "..",         "00",         "01",  "r\x01t", "\uFDD0", ":",  "/",  "ro:ot", "\\"};
  // A command gets at most one entry from here, which is why repeated and combined prefixes are
  // entries of their own.
  inline static const std::vector<std::string> prefixes = {
      "-",  "@",  ":",  "+",  "!",   "!!", "-@:+", ":-", "-!!", "--",  "@@",
      "::", "++", "+!", "!+", "!!!", "|",  "-|",   "|-", "@-",  "!!+", ";"};
  // A doubled backslash puts the escape into the command as text: "\\x20" is four characters, left
  // for the reader of the command to turn into a blank.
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
                                                                "/opt/${VAR}/x",
                                                                "/opt/x|y",
                                                                "/opt/a%",
                                                                "/"};
  // In "/opt/a\\x25nb/run" the escape stands for a percent sign, so "%n" appears only once the
  // escape is resolved.
  inline static const std::vector<std::string> hostilePrograms = {"bin/sleep",
                                                                  "./sleep",
                                                                  "../bin/sleep",
                                                                  "/opt/x/",
                                                                  "/opt/x/.",
                                                                  "/opt/x/..",
                                                                  "/opt/\\uFDD0/run",
                                                                  "/opt/a\\qb",
                                                                  "/opt/a\\\\b",
                                                                  "/opt/a\\tb",
                                                                  "/opt/a\\x25nb/run",
                                                                  "/opt/%n/run",
                                                                  "%h/bin/x",
                                                                  "%t/x",
                                                                  "/opt/a%Z/run",
                                                                  "\"/opt/q",
                                                                  "/opt/q\"",
                                                                  "\\;",
                                                                  "\"\"",
                                                                  "/opt/\uFDD0",
                                                                  "/opt/a\x01",
                                                                  ";"};
  inline static const std::vector<std::string> plainArguments = {
      "100", "1000",  "'a b'",   "\"x y\"",     "a\\ b",     "\\;",    "%n",      "%N",
      "%p",  "%i",    "%j",      "%f",          "%H",        "%m",     "%b",      "%U",
      "%u",  "%t",    "%T",      "%%",          "%",         "% ",     "$VAR",    "${VAR}",
      "$$",  "\\x41", "\\u00e9", "\"\"",        "''",        "日本語", "e\u0301", "\\t",
      "\\n", "\\s",   "\\q",     "\\x00",       "a\"b c\"d", "\\\\",   "x\\y",    "@",
      "-",   "|",     "!",       "\\U0001F600", "\\101",     "\\xff"};
  inline static const std::vector<std::string> hostileArguments = {
      "\"100", "'open", ";", "%Z", "%K", "%D", "%c", "\\uFDD0", "\\UFFFFFFFF", "\x01", "\uFDD0"};
  inline static const std::vector<std::string> currentDirectories = {"/srv/tolvane 50%n",
                                                                     "/home/admin"};

  // The reference points into one of the static lists, so it stays valid after later draws.
  const std::string& mixed(const std::vector<std::string>& plain,
                           const std::vector<std::string>& hostile) {
    return chance(88) ? any(plain) : any(hostile);
  }
  // Both ends are included: pick(4) gives 0 to 4, so a description or argument list can have no
  // pieces at all. n must not be negative.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n)(random_); }
  // Draws 0 to 99, so chance(3) is true for 0, 1 and 2, chance(0) never and chance(100) always.
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }
  // The list must not be empty: size() - 1 would wrap round to the largest std::size_t and the
  // index would be out of range.
  const std::string& any(const std::vector<std::string>& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random_)];
  }

  // Every draw advances this state. A copied Generator continues with the same sets as its source.
  std::mt19937_64 random_;
};

}  // namespace systemtest
