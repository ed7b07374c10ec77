// A whole creation (unit_probe, inside the container) of commands whose "$" and backslashes
// mean something to systemd: the running program must receive what was typed, the creation's
// own comparison with what systemd shows must accept the "$$" it wrote, and an escape systemd
// does not know must be refused before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container.h"

namespace systemtest {
namespace {

class CommandAsTyped : public ContainerTest {};

TEST_F(CommandAsTyped, EveryDollarReachesTheRunningProgram) {
  const struct {
    std::string name;
    std::string command;
    std::string arguments;  // as /proc/PID/cmdline has them, one a line
  } cases[] = {
      {.name = "tolvane-dollar-a.service",
       .command = "/bin/sh -c \"sleep 3000; :\" cost $5 pa$$word $HOME ${HOME} \\x24HOME $",
       .arguments = "/bin/sh\n-c\nsleep 3000; :\ncost\n$5\npa$$word\n$HOME\n${HOME}\n$HOME\n$\n"},
      // ":" turns substitution off: nothing is doubled, and the program may hold "${".
      {.name = "tolvane-dollar-b.service",
       .command = ":/bin/sh -c 'sleep 3001; :' $HOME $$ ${X}",
       .arguments = "/bin/sh\n-c\nsleep 3001; :\n$HOME\n$$\n${X}\n"},
      {.name = "tolvane-dollar-c.service",
       .command = "@/bin/sh $0 -c 'sleep 3002; :' %n$$",
       .arguments = "$0\n-c\nsleep 3002; :\ntolvane-dollar-c.service$$\n"},
  };
  for (const auto& c : cases) {
    cleanUpAfterwards(c.name);
    EXPECT_EQ(probe({"create", c.name, c.command}).output, "started\n") << c.command;
    // Type=simple: the start returns after the fork, the shell's arguments follow the exec.
    EXPECT_TRUE(waitForOutput(
        "tr '\\0' '\\n' < /proc/$(systemctl show -p MainPID --value '" + c.name + "')/cmdline",
        c.arguments))
        << c.command;
  }
}

TEST_F(CommandAsTyped, AnEscapeSystemdDoesNotKnowIsRefusedBeforeAnythingIsWritten) {
  const std::string name = "tolvane-escape-q.service";
  cleanUpAfterwards(name);
  EXPECT_EQ(probe({"create", name, ":/opt/x/r\\x20un a.b \\q"}).output, "refused: field\n");
  EXPECT_EQ(shellInContainer("ls /etc/systemd/system/" + name).exitCode, 2);
  // The program, also argv[0], that substitution would change.
  EXPECT_EQ(probe({"create", name, "/opt/${APP}/run"}).output, "refused: field\n");
  EXPECT_EQ(shellInContainer("ls /etc/systemd/system/" + name).exitCode, 2);
}

}  // namespace
}  // namespace systemtest
