/*
 * Feeds a table of command lines and current directories through workingDirectoryFor in one loop
 * and compares each result as an exact string.
 */
#include "ui/working_directory.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

struct Case {
  std::string command;
  // Empty means the current directory is unknown; it changes the result only when the command's
  // directory part is relative.
  std::optional<std::string> currentDirectory;
  std::string expected;
};

TEST(WorkingDirectory, IsTheCommandsDirectoryMadeAbsolute) {
  const std::optional<std::string> home = "/home/admin";
  // The cut falls at the last slash of the whole text, arguments included: "../tools/run" leaves
  // "../tools", which joined to /home/admin and cleaned gives /home/tools.
  const Case cases[] = {
      {"/opt/web/run", home, "/opt/web"},
      {"/opt/web/run", std::nullopt, "/opt/web"},
      {"/run", home, "/"},
      {"//run", home, "/"},
      {"/opt//web/./run", home, "/opt/web"},
      {"/opt/web/../app/run", home, "/opt/app"},
      {"/opt/web/", home, "/opt/web"},
      {"/usr/bin/python3 /opt/app/server.py", home, "/usr/bin/python3 /opt/app"},
      {"/bin/sh -c 'cd /srv && ./go'", home, "/bin/sh -c 'cd /srv && ."},
      {"run", home, "/home/admin"},
      {"run --fast", home, "/home/admin"},
      {"", home, "/home/admin"},
      {"run", std::string("/"), "/"},
      {"run", std::nullopt, "."},
      {"bin/run", home, "/home/admin/bin"},
      {"./bin/run", home, "/home/admin/bin"},
      {"../tools/run", home, "/home/tools"},
      {"../../../run", home, "/"},
      {"bin/run", std::nullopt, "bin"},
      {"./bin//run", std::nullopt, "bin"},
      {"python3 app/server.py", home, "/home/admin/python3 app"},
  };
  for (const Case& c : cases) {
    // EXPECT lets the loop go on after a mismatch, so the message has to name the row that failed.
    EXPECT_EQ(workingDirectoryFor(c.command, c.currentDirectory), c.expected)
        << "command \"" << c.command << "\", current directory "
        << c.currentDirectory.value_or("(unknown)");
  }
}

}  // namespace
}  // namespace ui
