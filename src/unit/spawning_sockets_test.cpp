/*
 * Checks both steps of finding a template's sockets on fixed text and hand-made properties,
 * without running systemctl. The first test reads a list-units output and compares whole candidate
 * lists, order included. The second passes one socket at a time to socketsThatSpawn, so that an
 * empty result is the verdict on that socket alone.
 */
#include "unit/spawning_sockets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace unit {
namespace {

TEST(SpawningSockets, TheCandidatesAreTheSocketOfThePrefixAndItsLoadedInstances) {
  // As systemctl list-units --type=socket prints them.
  const std::string listed =
      "dbus.socket loaded active running D-Bus System Message Bus Socket\n"
      "echo.socket loaded active listening echo.socket\n"
      "echo@1.socket loaded active listening echo@1.socket\n"
      "● echo@2.socket loaded failed failed echo@2.socket\n"
      "echo-other.socket loaded active listening echo-other.socket\n"
      "echoes@1.socket loaded active listening echoes@1.socket\n";
  // "echo.socket" is put in from the template's name and is also in the listing, yet comes out
  // once. The failed unit's line starts with a bullet, so its name is the second word.
  EXPECT_EQ(spawningSocketCandidates("echo@.service", listed),
            (std::vector<std::string>{"echo.socket", "echo@1.socket", "echo@2.socket"}));
  // The listing has no getty socket: this candidate comes from the template's name alone.
  EXPECT_EQ(spawningSocketCandidates("getty@.service", listed),
            std::vector<std::string>{"getty.socket"});
  // Neither name ends in "@.service": the first has no "@", the second has "x" between "@" and
  // ".service". Both lack a prefix, so not even a plain socket is proposed.
  EXPECT_TRUE(spawningSocketCandidates("web.service", listed).empty());
  EXPECT_TRUE(spawningSocketCandidates("web@x.service", listed).empty());
}

// systemd.socket(5): with Accept=yes, an instance of the service template of the socket's own
// name is spawned for each connection.
TEST(SpawningSockets, AnAcceptingSocketOfTheTemplatesNameThatListensOrIsEnabledSpawnsIt) {
  // `what` labels a row in failure messages. The rows vary the name, Accept, the load state and
  // the run or enable state around a socket that does spawn the template.
  const struct {
    std::string what;
    Properties socket;
    bool spawns;
  } cases[] = {
      {.what = "listening, enabled",
       .socket = {{"Id", "r3-echo.socket"},
                  {"LoadState", "loaded"},
                  {"Accept", "yes"},
                  {"ActiveState", "active"},
                  {"SubState", "listening"},
                  {"UnitFileState", "enabled"}},
       .spawns = true},
      {.what = "listening, started by hand",
       .socket = {{"Id", "r3-echo.socket"},
                  {"LoadState", "loaded"},
                  {"Accept", "yes"},
                  {"ActiveState", "active"},
                  {"UnitFileState", "static"}},
       .spawns = true},
      {.what = "stopped but enabled: listens after the next boot",
       .socket = {{"Id", "r3-echo.socket"},
                  {"LoadState", "loaded"},
                  {"Accept", "yes"},
                  {"ActiveState", "inactive"},
                  {"UnitFileState", "enabled"}},
       .spawns = true},
      {.what = "an instance of a socket template",
       .socket = {{"Id", "r3-echo@7.socket"},
                  {"LoadState", "loaded"},
                  {"Accept", "yes"},
                  {"ActiveState", "active"},
                  {"UnitFileState", "static"}},
       .spawns = true},
      {.what = "stopped and disabled",
       .socket = {{"Id", "r3-echo.socket"},
                  {"LoadState", "loaded"},
                  {"Accept", "yes"},
                  {"ActiveState", "inactive"},
                  {"UnitFileState", "disabled"}},
       .spawns = false},
      {.what = "Accept=no: it starts r3-echo.service, not the template",
       .socket = {{"Id", "r3-echo.socket"},
                  {"LoadState", "loaded"},
                  {"Accept", "no"},
                  {"ActiveState", "active"},
                  {"UnitFileState", "enabled"}},
       .spawns = false},
      {.what = "no such socket",
       .socket = {{"Id", "r3-echo.socket"},
                  {"LoadState", "not-found"},
                  {"Accept", "no"},
                  {"ActiveState", "inactive"},
                  {"UnitFileState", ""}},
       .spawns = false},
      {.what = "another name",
       .socket = {{"Id", "r3-echoes.socket"},
                  {"LoadState", "loaded"},
                  {"Accept", "yes"},
                  {"ActiveState", "active"},
                  {"UnitFileState", "enabled"}},
       .spawns = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> spawning = socketsThatSpawn("r3-echo@.service", {c.socket});
    EXPECT_EQ(!spawning.empty(), c.spawns);
  }
  // The first row's socket spawns "r3-echo@.service", so the empty answer here is due to the plain
  // service name, not to the socket.
  EXPECT_TRUE(socketsThatSpawn("r3-echo.service", {cases[0].socket}).empty());
}

}  // namespace
}  // namespace unit
