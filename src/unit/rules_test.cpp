#include "unit/rules.h"

#include <gtest/gtest.h>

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
      {"+!/opt/tools/run --x", home, "/opt/tools"},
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
      {"/opt/a%%b/run", "/opt/a%%b/run", true},  // a specifier: the same in both lines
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
