#include "unit/rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace unit {
namespace {

TEST(ServiceName, OnlyNamesSystemdReadsAsOneUnitAreValid) {
  const std::string longest = std::string(255 - 8, 'a') + ".service";
  const struct {
    std::string name;
    bool valid;
    bool startable;
  } cases[] = {
      {"web.service", true, true},
      {"Web.SERVICE.service", true, true},
      {"my-app_2:blue.service", true, true},
      {"a.b.c.service", true, true},
      {"foo\\x2dbar.service", true, true},
      {"getty@tty1.service", true, true},
      {"a@b@c.service", true, true},
      {"a@b@.service", true, true},
      {longest, true, true},
      {"a" + longest, false, false},
      {"x@.service", true, false},     // a template
      {"@x.service", false, false},    // no prefix
      {".service", false, false},      // no prefix
      {"web*.service", false, false},  // patterns systemctl would expand
      {"app?.service", false, false},
      {"w[12].service", false, false},
      {"my app.service", false, false},
      {"a/b.service", false, false},
      {"été.service", false, false},
      {"a[red]b.service", false, false},
      {"line\nbreak.service", false, false},
      {"web", false, false},
      {"web.timer", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidServiceName(c.name), c.valid) << "name \"" << c.name << "\"";
    EXPECT_EQ(isStartableServiceName(c.name), c.startable) << "name \"" << c.name << "\"";
  }
}

// systemctl enable succeeds on ".hidden.service" and leaves it disabled (systemd 252 to 262).
TEST(ServiceName, OnlyANameBeginningWithADotIsHiddenFromEnable) {
  const struct {
    std::string name;
    bool hidden;
  } cases[] = {
      {".hidden.service", true}, {"..service", true},         {".x@y.service", true},
      {"web.service", false},    {"a.hidden.service", false}, {"x.service.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isHiddenUnitName(c.name), c.hidden) << "name \"" << c.name << "\"";
  }
}

TEST(ServiceName, TheFirstRuleBrokenIsNamed) {
  using Problem = ServiceNameProblem;
  const std::string longest = std::string(255 - 8, 'a') + ".service";
  const struct {
    std::string name;
    std::optional<Problem> problem;
  } cases[] = {
      {"web.service", std::nullopt},
      {"a@b@.service", std::nullopt},
      {longest, std::nullopt},
      {"web", Problem::NoSuffix},
      {"web.timer", Problem::NoSuffix},
      {"", Problem::NoSuffix},
      {"a" + longest, Problem::TooLong},
      {"*" + longest, Problem::TooLong},
      {"@x.service", Problem::NoPrefix},
      {".service", Problem::NoPrefix},
      {"@.service", Problem::NoPrefix},
      {"web*.service", Problem::InvalidCharacter},
      {"a/b.service", Problem::InvalidCharacter},
      {"x@a b.service", Problem::InvalidCharacter},
      {"x*@.service", Problem::InvalidCharacter},
      {"x@.service", Problem::Template},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serviceNameProblem(c.name), c.problem) << "name \"" << c.name << "\"";
  }
}

TEST(WorkingDirectory, IsTheProgramsDirectoryMadeAbsolute) {
  const std::optional<std::string> home = "/home/admin";
  const struct {
    std::string command;
    std::optional<std::string> currentDirectory;
    std::string expected;
  } cases[] = {
      {"/opt/web/run", home, "/opt/web"},
      {"/opt/web/run", std::nullopt, "/opt/web"},
      {"/run", home, "/"},
      {"//run", home, "/"},
      {"/opt//web/./run", home, "/opt/web"},
      {"/opt/web/../app/run", home, "/opt/app"},
      {"/opt/web/", home, "/opt/web"},
      // Only the program counts, not its arguments.
      {"/usr/bin/python3 /opt/app/server.py", home, "/usr/bin"},
      {"/bin/sh -c 'cd /srv && ./go'", home, "/bin"},
      {"  /bin/sh\t/opt/demo/run.sh", home, "/bin"},
      {"python3 app/server.py", home, "/home/admin"},
      // The prefixes of ExecStart= are not part of the program.
      {"-/opt/web/run", home, "/opt/web"},
      {"@/usr/bin/daemon mydaemon", home, "/usr/bin"},
      {"!/opt/tools/run --x", home, "/opt/tools"},
      {":-/srv/a/b", home, "/srv/a"},
      // A quoted program counts whole, quotes removed; its C escapes are decoded.
      {"\"/opt/my app/run\" --fast", home, "/opt/my app"},
      {"'/opt/it'\"s\"/run x", home, "/opt/its"},
      {"/opt/my\\x20app/run x", home, "/opt/my app"},
      {"/opt/my\\sapp/run", home, "/opt/my app"},
      {"-\"/opt/q/run\"", home, "/opt/q"},
      {"\"-/opt/q/run\"", home, "/opt/q"},
      {"run", home, "/home/admin"},
      {"run --fast /opt/x/y", home, "/home/admin"},
      {"", home, "/home/admin"},
      {"run", std::string("/"), "/"},
      {"run", std::nullopt, "."},
      {"bin/run", home, "/home/admin/bin"},
      {"./bin/run", home, "/home/admin/bin"},
      {"../tools/run", home, "/home/tools"},
      {"../../../run", home, "/"},
      {"bin/run", std::nullopt, "bin"},
      {"./bin//run", std::nullopt, "bin"},
      // The line resolves specifiers: those of the program stay, the current directory's "%"
      // are doubled.
      {"/opt/a%%b/run", home, "/opt/a%%b"},
      {"run", std::string("/srv/50%n"), "/srv/50%%n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workingDirectoryFor(c.command, c.currentDirectory), c.expected)
        << "command \"" << c.command << "\", current directory "
        << c.currentDirectory.value_or("(unknown)");
  }
}

// What systemd 252 made of these ExecStart= lines (systemctl show -p ExecStart, and its log
// for the units it refused), so the program is read exactly as systemd reads it.
TEST(CommandProgram, IsTheFirstWordAsSystemdUnquotesAndUnescapesIt) {
  const struct {
    std::string command;
    std::optional<std::string> program;
    bool runnable;
  } cases[] = {
      {"/opt/my\\x20app/run", "/opt/my app/run", true},
      {"\"/opt/my app/run\" x", "/opt/my app/run", true},
      {"/opt/a\\101b/run", "/opt/aAb/run", true},                 // octal
      {"/opt/a\\u00e9b/run", "/opt/a\u00e9b/run", true},          // 16-bit code point
      {"/opt/a\\U0001F600b/run", "/opt/a\U0001F600b/run", true},  // 32-bit code point
      {"/opt/a\\sb/run", "/opt/a b/run", true},
      {"/opt/a%%b/run", "/opt/a%%b/run", true},        // a specifier: the same in both lines
      {"/opt/\\uFDD0/run", "/opt/\uFDD0/run", false},  // a non-character
      {"/opt/a\\tb\\\"c", "/opt/a\tb\"c", false},
      {"/opt/a\\a\\b\\f\\r\\v", "/opt/a\a\b\f\r\v", false},
      {"'/opt/a\\'b'/run", "/opt/a'b/run", false},
      // systemd refuses these units: "Executable name contains special characters".
      {"/opt/a\\x22b/run", "/opt/a\"b/run", false},
      {"/opt/a\\nb/run", "/opt/a\nb/run", false},
      {"/opt/a\\x7fb/run",
       "/opt/a\x7f"
       "b/run",
       false},
      {"/opt/a\\\\b/run", "/opt/a\\b/run", false},
      // Unknown or invalid escapes stay as written ("Ignoring unknown escape sequences").
      {"/opt/my\\ app/run", "/opt/my\\ app/run", false},
      {"/opt/a\\qb/run", "/opt/a\\qb/run", false},
      {"/opt/a\\x00b/run", "/opt/a\\x00b/run", false},
      {"/opt/a\\000b/run", "/opt/a\\000b/run", false},
      {"/opt/a\\x4", "/opt/a\\x4", false},
      {"/opt/a\\U00110000", "/opt/a\\U00110000", false},
      // Bytes that are not UTF-8 cannot be shown or passed on by systemctl.
      {"/opt/a\\xffb/run",
       "/opt/a\xff"
       "b/run",
       false},
      {"/opt/a\\ud800b/run",
       "/opt/a\xed\xa0\x80"
       "b/run",
       false},
      // An unclosed quote makes systemd ignore the whole line.
      {"\"/opt/a/run", std::nullopt, false},
      {"/opt/a/run 'x", "/opt/a/run", true},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> program = commandProgram(c.command);
    EXPECT_EQ(program, c.program) << "command " << c.command;
    if (program) {
      EXPECT_EQ(isRunnableProgram(*program), c.runnable) << "command " << c.command;
    }
  }
}

// What systemd 252 and 257 made of these ExecStart= lines (the argv and flags of ExecStartEx
// over D-Bus, and the manager's log for the lines it refused); the differential system test
// checks many more against the systemd it runs on.
TEST(CommandLine, IsReadAsSystemdReadsExecStart) {
  using P = ConfigProblem;
  const struct {
    std::string command;
    CommandLine line;
    std::optional<ConfigProblem> problem = std::nullopt;
  } cases[] = {
      {.command = "/bin/sleep 100", .line = {"", "/bin/sleep", {"/bin/sleep", "100"}}},
      // An unknown escape is passed on as written ("Ignoring unknown escape sequences").
      {.command = " \t/bin/sh  -c\t'echo a  b' x\\ y",
       .line = {"", "/bin/sh", {"/bin/sh", "-c", "echo a  b", "x\\ y"}},
       .problem = P::UnknownEscape},
      {.command = ":/opt/x/r\\x20un a.b \\q",
       .line = {":", "/opt/x/r un", {"/opt/x/r un", "a.b", "\\q"}},
       .problem = P::UnknownEscape},
      {.command = "/bin/echo a\\x4 \\x00",
       .line = {"", "/bin/echo", {"/bin/echo", "a\\x4", "\\x00"}},
       .problem = P::UnknownEscape},
      {.command = "/bin/echo '\\q'",
       .line = {"", "/bin/echo", {"/bin/echo", "\\q"}},
       .problem = P::UnknownEscape},
      {.command = "/bin/echo \\a\\b\\f\\n\\r\\t\\v\\\\\\\"\\'\\s\\x41\\101\\u00e9\\U0001F600",
       .line = {"", "/bin/echo", {"/bin/echo", "\a\b\f\n\r\t\v\\\"' AA\u00e9\U0001F600"}}},
      {.command = "-@:+/bin/sleep sleeper 5", .line = {"-@:+", "/bin/sleep", {"sleeper", "5"}}},
      // "!!": one prefix to systemd up to 257, ignored with a warning by later ones.
      {.command = "!!/bin/true",
       .line = {"!", "!/bin/true", {"!/bin/true"}},
       .problem = P::UnknownPrefix},
      {.command = "/bin/echo \\; a\\;",
       .line = {"", "/bin/echo", {"/bin/echo", ";", "a\\;"}},
       .problem = P::UnknownEscape},
      {.command = "/bin/echo %n %% 50% off %",
       .line = {"", "/bin/echo", {"/bin/echo", "%n", "%%", "50%", "off", "%"}}},
      {.command = "/bin/echo $VAR ${VAR} \"\"",
       .line = {"", "/bin/echo", {"/bin/echo", "$VAR", "${VAR}", ""}}},
      // The program is run as written, argv[0] substituted: only what substitution leaves alone.
      {.command = "/opt/$VAR/run", .line = {"", "/opt/$VAR/run", {"/opt/$VAR/run"}}},
      {.command = "/opt/${VAR}/run",
       .line = {"", "/opt/${VAR}/run", {"/opt/${VAR}/run"}},
       .problem = P::VariableInProgram},
      {.command = "/opt/a$$b/run",
       .line = {"", "/opt/a$$b/run", {"/opt/a$$b/run"}},
       .problem = P::VariableInProgram},
      {.command = "$X", .line = {"", "$X", {"$X"}}, .problem = P::VariableInProgram},
      {.command = "/opt/a\\x24{X}/run",
       .line = {"", "/opt/a${X}/run", {"/opt/a${X}/run"}},
       .problem = P::VariableInProgram},
      {.command = "@/opt/${VAR}/run run", .line = {"@", "/opt/${VAR}/run", {"run"}}},
      {.command = ":/opt/${VAR}/run", .line = {":", "/opt/${VAR}/run", {"/opt/${VAR}/run"}}},
      {.command = "sleep 1", .line = {"", "sleep", {"sleep", "1"}}},
      // A quote left open in a later word: "Unbalanced quoting", the unit is refused.
      {.command = "/bin/sleep \"100",
       .line = {"", "/bin/sleep", {"/bin/sleep"}},
       .problem = P::UnbalancedQuote},
      // A lone ";" starts a second command.
      {.command = "/bin/sleep 1 ; /bin/sleep 2",
       .line = {"", "/bin/sleep", {"/bin/sleep", "1"}},
       .problem = P::SeveralCommands},
      {.command = "/bin/sleep 1 ;",
       .line = {"", "/bin/sleep", {"/bin/sleep", "1"}},
       .problem = P::SeveralCommands},
      // "@" takes the second word as argv[0]: without one, "Empty executable name".
      {.command = "@/bin/sleep", .line = {"@", "/bin/sleep", {}}, .problem = P::NoProgram},
      {.command = "-", .line = {"-", "", {""}}, .problem = P::NoProgram},
      // systemd takes each prefix once: the rest is part of a program it refuses.
      {.command = "--/opt/x/run",
       .line = {"-", "-/opt/x/run", {"-/opt/x/run"}},
       .problem = P::UnknownPrefix},
      {.command = "@@/bin/sleep a 1",
       .line = {"@", "@/bin/sleep", {"a", "1"}},
       .problem = P::UnknownPrefix},
      {.command = "+!/bin/true",
       .line = {"+", "!/bin/true", {"!/bin/true"}},
       .problem = P::UnknownPrefix},
      // "|": refused by some versions, run through /bin/sh by others.
      {.command = "|/opt/x/run",
       .line = {"", "|/opt/x/run", {"|/opt/x/run"}},
       .problem = P::UnknownPrefix},
      {.command = "-|sleep 1",
       .line = {"-", "|sleep", {"|sleep", "1"}},
       .problem = P::UnknownPrefix},
      // "Executable path specifies a directory".
      {.command = "/opt/x/", .line = {"", "/opt/x/", {"/opt/x/"}}, .problem = P::DirectoryProgram},
      {.command = "/opt/x/..",
       .line = {"", "/opt/x/..", {"/opt/x/.."}},
       .problem = P::DirectoryProgram},
      // "Neither a valid executable name nor an absolute path".
      {.command = "bin/sleep 1",
       .line = {"", "bin/sleep", {"bin/sleep", "1"}},
       .problem = P::InvalidProgramPath},
      {.command = "/" + std::string(256, 'a'),
       .line = {"", "/" + std::string(256, 'a'), {"/" + std::string(256, 'a')}},
       .problem = P::InvalidProgramPath},
      // The value of a specifier decides what systemd runs, and where.
      {.command = "%h/bin/x",
       .line = {"", "%h/bin/x", {"%h/bin/x"}},
       .problem = P::SpecifierInProgram},
      {.command = "/opt/%n/run",
       .line = {"", "/opt/%n/run", {"/opt/%n/run"}},
       .problem = P::SpecifierInProgram},
      {.command = "/opt/a\\x25n/run",  // decoded first, then resolved: "%n"
       .line = {"", "/opt/a%n/run", {"/opt/a%n/run"}},
       .problem = P::SpecifierInProgram},
      // "Failed to resolve unit specifiers": the unit is refused.
      {.command = "/bin/sleep 1000 %Z",
       .line = {"", "/bin/sleep", {"/bin/sleep", "1000", "%Z"}},
       .problem = P::UnknownSpecifier},
      // A non-character: systemd cannot load or show the unit.
      {.command = "/opt/\\uFDD0/run",
       .line = {"", "/opt/\uFDD0/run", {"/opt/\uFDD0/run"}},
       .problem = P::UnsafeProgram},
      {.command = "/bin/echo \\uFDD0",
       .line = {"", "/bin/echo", {"/bin/echo", "\uFDD0"}},
       .problem = P::UnsafeArgument},
      {.command = "   ", .line = {}, .problem = P::NoProgram},
      {.command = "\"/bin/sleep 1", .line = {}, .problem = P::UnbalancedQuote},
  };
  for (const auto& c : cases) {
    const CommandReading reading = readCommandLine(c.command);
    EXPECT_EQ(reading.line, c.line) << "command " << c.command;
    EXPECT_EQ(reading.problem, c.problem) << "command " << c.command;
  }
}

// systemd substitutes variables in argv when it starts the program (replace_env_argv): "$$" is
// a "$", "${NAME}" and a word "$NAME" are the variable's value; ":" turns that off.
TEST(ExecStartValue, DoublesEveryDollarThatReachesAnArgument) {
  const struct {
    std::string command;
    std::string value;
  } cases[] = {
      {.command = "/bin/sleep 100", .value = "/bin/sleep 100"},
      {.command = "/bin/sh -c \"sleep 3000; :\" cost $5 pa$$word $HOME",
       .value = "/bin/sh -c \"sleep 3000; :\" cost $$5 pa$$$$word $$HOME"},
      {.command = "/bin/echo ${X} '$Y' \"a $\" $", .value = "/bin/echo $${X} '$$Y' \"a $$\" $$"},
      // Unescaped before substitution: an escaped "$" is written twice, as it was typed.
      {.command = "/bin/echo \\x24HOME \\044 \\u0024 \\U00000024 \\x41",
       .value = "/bin/echo \\x24\\x24HOME \\044\\044 \\u0024\\u0024 \\U00000024\\U00000024 \\x41"},
      {.command = "/bin/echo \\\\$X", .value = "/bin/echo \\\\$$X"},
      // The program is not substituted; with "@" the next word is argv[0].
      {.command = "/opt/$V/run $V", .value = "/opt/$V/run $$V"},
      {.command = "  @/opt/$V/run $0 x", .value = "  @/opt/$V/run $$0 x"},
      {.command = "-/bin/echo $A", .value = "-/bin/echo $$A"},
      // ":" turns substitution off.
      {.command = ":/bin/echo $A ${B} $$", .value = ":/bin/echo $A ${B} $$"},
      {.command = "-:/bin/echo $A", .value = "-:/bin/echo $A"},
      {.command = "", .value = ""},
      {.command = "\"/bin/echo $A", .value = "\"/bin/echo $A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(execStartValue(c.command), c.value) << "command " << c.command;
  }
}

TEST(Specifiers, OnlyThoseEverySystemdResolvesAreKnown) {
  const struct {
    std::string text;
    bool known;
  } cases[] = {
      {"%n %N %p %i %I %j %J %f %H %m %b %u %U %h %t %%", true},
      {"50% off", true},  // "% " stays as written
      {"100%", true},
      {"%%K", true},
      {"a %K", false},
      {"%Z", false},
      {"%D", false},  // only systemd 257 and later
      {"%c", false},  // deprecated: systemd warns
      {"%%%Z", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasOnlyKnownSpecifiers(c.text), c.known) << "text " << c.text;
  }
}

// systemd's valid_user_group_name with numeric IDs and relaxed names, which User= uses.
TEST(UserValue, IsWhatSystemdAcceptsAsAUserNameOrUid) {
  const struct {
    std::string user;
    bool valid;
  } cases[] = {
      {"root", true},   {"0", true},           {"65534", true},       {"4294967294", true},
      {"", true},       {"www-data", true},    {"ro\\ot", true},      {"a b", true},
      {"65535", false}, {"4294967295", false}, {"4294967296", false}, {"00", false},
      {"01", false},    {"-1", false},         {"-", false},          {"a:b", false},
      {"x/y", false},   {".", false},          {"..", false},         {"%Z", false},
      {"%u", false},    {" root", false},      {"a\tb", false},       {"a\uFDD0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUserValue(c.user), c.valid) << "user \"" << c.user << "\"";
  }
}

TEST(UserValue, TheFirstRuleBrokenIsNamed) {
  using Problem = UserValueProblem;
  const struct {
    std::string user;
    std::optional<Problem> problem;
  } cases[] = {
      {"root", std::nullopt},
      {"4294967294", std::nullopt},
      {"%u", Problem::Specifier},
      {"a:%u", Problem::Specifier},
      {"65535", Problem::InvalidUid},
      {"4294967295", Problem::InvalidUid},
      {"4294967296", Problem::InvalidUid},
      {"01", Problem::InvalidUid},
      {" root", Problem::Unprintable},
      {"a\tb", Problem::Unprintable},
      {"a\uFDD0:", Problem::Unprintable},
      {"a:b", Problem::Separator},
      {"x/y", Problem::Separator},
      {"-1", Problem::NegativeNumber},
      {"-", Problem::NegativeNumber},
      {".", Problem::DotName},
      {"..", Problem::DotName},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(userValueProblem(c.user), c.problem) << "user \"" << c.user << "\"";
  }
}

TEST(LineValue, TheFirstRuleBrokenIsNamed) {
  using Problem = LineValueProblem;
  const struct {
    std::string value;
    std::optional<Problem> problem;
  } cases[] = {
      {"/opt/my app", std::nullopt},          {"", std::nullopt},
      {"/opt/a\nb\\", Problem::Unprintable},  {"/opt/a\tb", Problem::Unprintable},
      {"/opt/a\\", Problem::EndsInBackslash}, {" /opt/a\\", Problem::EndsInBackslash},
      {"/opt/a ", Problem::BlankAtEnd},       {" /opt/a", Problem::BlankAtEnd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lineValueProblem(c.value), c.problem) << "value \"" << c.value << "\"";
  }
}

TEST(LineValue, OnlyValuesThatReadBackAsWrittenAreVerbatim) {
  const struct {
    std::string value;
    bool verbatim;
  } cases[] = {
      {"/opt/my app", true}, {"/opt/a%b", true},   {"", true},
      {"/opt/a\\", false},   {"/opt/a\nb", false}, {"/opt/a\x7f", false},
      {"/opt/a ", false},    {" /opt/a", false},   {"/opt/a\\b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isVerbatimLineValue(c.value), c.verbatim) << "value \"" << c.value << "\"";
  }
}

}  // namespace
}  // namespace unit
