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
      // A quoted program counts whole, quotes removed; a backslash takes the next character.
      {"\"/opt/my app/run\" --fast", home, "/opt/my app"},
      {"'/opt/it'\"s\"/run x", home, "/opt/its"},
      {"/opt/my\\ app/run x", home, "/opt/my app"},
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

}  // namespace
}  // namespace unit
