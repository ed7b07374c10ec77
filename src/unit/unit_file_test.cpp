#include "unit/unit_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "unit_fixtures.h"

namespace unit {
namespace {

using fixtures::webConfig;

TEST(RenderUnitFile, FillsTheThirteenLinesByteForByte) {
  struct Case {
    ServiceConfig conf;
    std::string text;
  };
  const Case cases[] = {
      {webConfig(),
       "[Unit]\nDescription=Web server\nAfter=network.target\n\n[Service]\nType=simple\n"
       "User=www-data\nExecStart=/usr/bin/web --port 80\nRestart=on-failure\n"
       "WorkingDirectory=/srv/web\n\n[Install]\nWantedBy=multi-user.target\n"},
      {{"x.service", "a=b # c", "", "/bin/sh -c 'echo \"$HOME\" {{.User}}'", " /tmp "},
       "[Unit]\nDescription=a=b # c\nAfter=network.target\n\n[Service]\nType=simple\n"
       "User=\nExecStart=/bin/sh -c 'echo \"$$HOME\" {{.User}}'\nRestart=on-failure\n"
       "WorkingDirectory= /tmp \n\n[Install]\nWantedBy=multi-user.target\n"},
      {{"", "", "", "", ""},
       "[Unit]\nDescription=\nAfter=network.target\n\n[Service]\nType=simple\nUser=\n"
       "ExecStart=\nRestart=on-failure\nWorkingDirectory=\n\n[Install]\n"
       "WantedBy=multi-user.target\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renderUnitFile(c.conf), c.text) << "Description=" << c.conf.Description;
  }
}

TEST(CheckServiceConfig, RefusesWhatTheUnitFileCouldNotCarryAsTyped) {
  const struct {
    ServiceConfig conf;
    std::optional<ConfigRefusal> refusal;
  } cases[] = {
      {webConfig(), std::nullopt},
      {{"web.service", "Web server", "www-data", "/opt/my\\x20app/run", "/opt/my app"},
       std::nullopt},
      {{"web.service", "100% up", "www-data", "/opt/a%%b/run x%i", "/opt/a%%b"}, std::nullopt},
      // The name is no line of the file: "x\\" becomes "x\\.service", which systemd runs.
      {{"web\\", "Web", "www-data", "/usr/bin/web", "/usr/bin"}, std::nullopt},
      // A trailing backslash joins the next line of the file to this one.
      {{"web.service", "Web\\", "www-data", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::Description, ConfigProblem::EndsInBackslash}},
      {{"web.service", "Web", "www-data", "/bin/sleep 1000 \\", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::EndsInBackslash}},
      {{"web.service", "Web", "root\\", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::User, ConfigProblem::EndsInBackslash}},
      {{"web.service", "a\\b", "ro\\ot", "/usr/bin/web a\\sb", "/usr/bin"}, std::nullopt},
      // An escape systemd does not know would reach the program backslash and all.
      {{"web.service", "Web", "root", "/usr/bin/web a\\ b", "/usr/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownEscape}},
      {{"web.service", "Web", "root", ":/opt/x/r\\x20un a.b \\q", "/opt/x"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownEscape}},
      // "$" is written so that it reaches the program; only the program cannot hold all of it.
      {{"web.service", "cost $5", "root", "/bin/sh -c \"sleep 3000; :\" $5 pa$$word $HOME", "/bin"},
       std::nullopt},
      {{"web.service", "Web", "root", "/opt/${APP}/run", "/opt/${APP}"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::VariableInProgram}},
      // The program as systemd reads it.
      {{"web.service", "Web", "root", "\"/opt/web/run", "/opt/web"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnbalancedQuote}},
      {{"web.service", "Web", "root", "/opt/a\\nb/run", "/opt/a\nb"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnsafeProgram}},
      {{"web.service", "Web", "root", "/opt/my\\ app/run", "/opt/my\\ app"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnsafeProgram}},
      // systemd drops a description with a "%" that begins no specifier it knows.
      {{"web.service", "a %K", "root", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::Description, ConfigProblem::UnknownSpecifier}},
      {{"web.service", " 50% off ", " root ", "/usr/bin/web", "/usr/bin"}, std::nullopt},
      {{"web.service", "Web\uFDD0", "root", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::Description, ConfigProblem::UnsafeText}},
      // Users systemd refuses ("bad-setting").
      {{"web.service", "Web", "65535", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::User, ConfigProblem::InvalidUser}},
      {{"web.service", "Web", "a:b", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::User, ConfigProblem::InvalidUser}},
      {{"web.service", "Web", "x/y", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::User, ConfigProblem::InvalidUser}},
      {{"web.service", "Web", "%Z", "/usr/bin/web", "/usr/bin"},
       ConfigRefusal{ConfigField::User, ConfigProblem::InvalidUser}},
      // Commands systemd rejects or reads otherwise.
      {{"web.service", "Web", "root", "/bin/sleep \"100", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnbalancedQuote}},
      {{"web.service", "Web", "root", "/bin/sleep 1 ; /bin/rm x", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::SeveralCommands}},
      {{"web.service", "Web", "root", "@/bin/sleep", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::NoProgram}},
      {{"web.service", "Web", "root", "--/opt/x/run", "/opt/x"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownPrefix}},
      {{"web.service", "Web", "root", "@@/bin/sleep a 1", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownPrefix}},
      {{"web.service", "Web", "root", "+!/bin/true", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownPrefix}},
      {{"web.service", "Web", "root", "|/opt/x", "/"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownPrefix}},
      {{"web.service", "Web", "root", "/opt/x/", "/opt/x"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::DirectoryProgram}},
      {{"web.service", "Web", "root", "bin/sleep 1", "/root/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::InvalidProgramPath}},
      {{"web.service", "Web", "root", "%h/bin/x", "/root/%h/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::SpecifierInProgram}},
      {{"a\\x2db.service", "Web", "root", "/opt/%n/run", "/opt/%n"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::SpecifierInProgram}},
      {{"web.service", "Web", "root", "/bin/sleep 1000 %Z", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnknownSpecifier}},
      {{"web.service", "Web", "root", "/opt/\\uFDD0/run", "/opt/\uFDD0"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnsafeProgram}},
      {{"web.service", "Web", "root", "/bin/echo \\uFDD0", "/bin"},
       ConfigRefusal{ConfigField::Command, ConfigProblem::UnsafeArgument}},
      // A directory from the tool's own working directory (a program without a slash).
      {{"web.service", "Web", "root", "run", "/tmp/a\nb"},
       ConfigRefusal{ConfigField::WorkingDirectory, ConfigProblem::UnsafeDirectory}},
      {{"web.service", "Web", "root", "run", "/tmp/a\\"},
       ConfigRefusal{ConfigField::WorkingDirectory, ConfigProblem::UnsafeDirectory}},
      {{"web.service", "Web", "root", "run", "/tmp/a "},
       ConfigRefusal{ConfigField::WorkingDirectory, ConfigProblem::UnsafeDirectory}},
      {{"web.service", "Web", "root", "run", "."},
       ConfigRefusal{ConfigField::WorkingDirectory, ConfigProblem::UnsafeDirectory}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkServiceConfig(c.conf), c.refusal)
        << c.conf.Name << " | " << c.conf.Description << " | " << c.conf.User << " | "
        << c.conf.Command << " | " << c.conf.WorkingDirectory;
  }
}

TEST(UserExists, AsTheSystemsUserDatabaseKnowsThem) {
  struct Case {
    std::string user;
    bool exists;
  };
  const Case cases[] = {
      {"", true},  // no User=: root
      {"root", true},
      {"0", true},
      {"tolvane-no-such-user", false},
      {"3999999999", false},
      {"99999999999999999999", false},
  };
  for (const Case& c : cases) EXPECT_EQ(userExists(c.user), c.exists) << c.user;
}

}  // namespace
}  // namespace unit
