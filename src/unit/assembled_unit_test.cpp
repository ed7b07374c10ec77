/*
 * Checks how a unit's properties as systemd shows them are compared with the tool's own file, and
 * how the drop-in behind a difference is found. The properties are texts written out here, so no
 * systemd is asked. Comparison tests start from a configuration and properties that agree, then
 * change the properties and expect the setting that no longer fits. The drop-in search reads from
 * a map in memory, while the file reader works on real files in a temporary folder.
 */
#include "unit/assembled_unit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "unit_fixtures.h"

namespace unit {
namespace {

// As systemctl show prints them on systemd 252, 257 and 262 alike.
const std::string sleepCommand =
    "{ path=/bin/sleep ; argv[]=/bin/sleep 1 2 x ; flags=ignore-failure ; start_time=[n/a] ; "
    "stop_time=[n/a] ; pid=0 ; code=(null) ; status=0/0 }";

// Whole texts must match, not a beginning. In "%n%i" against "x" the first specifier takes nothing
// and the second takes "x". "100%%" against "100%%" fails because the written pair uses up one "%"
// and no specifier is there to take the other. "%H-%m" against "host0123" fails because "%H" takes
// byte after byte without meeting a "-", which leaves "-%m" unmatched at the end.
TEST(MatchesWithSpecifiers, ASpecifierStandsForWhateverSystemdPutThere) {
  const struct {
    std::string written;
    std::string resolved;
    bool matches;
  } cases[] = {
      {"/bin/sleep 5", "/bin/sleep 5", true},
      {"/bin/sleep 5", "/bin/sleep 6", false},
      {"/bin/sleep 5", "/bin/sleep 5 ", false},
      {"a %n b", "a web.service b", true},
      {"a %n b", "a  b", true},  // a specifier may give nothing
      {"a %n b", "a web.service c", false},
      {"%n", "anything at all", true},
      {"%n%i", "x", true},
      {"100%%", "100%", true},
      {"100%%", "100%%", false},
      {"50% off", "50% off", true},  // "%" before a blank stays
      {"end %", "end %", true},
      {"/tmp/%%x", "/tmp/%x", true},
      {"%H-%m", "host-0123", true},
      {"%H-%m", "host0123", false},
      {"x%ny%nz", "xAyByCz", true},  // backtracks into the first specifier
      {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchesWithSpecifiers(c.written, c.resolved), c.matches)
        << "\"" << c.written << "\" against \"" << c.resolved << "\"";
  }
}

// The leading "-" has to show up as the flag ignore-failure. The quoted "1 2" is one argument, but
// the arguments are joined with blanks before they are compared, so it matches the shown
// "/bin/sleep 1 2 x".
ServiceConfig webConfig() {
  return ServiceConfig{"web.service", "Tolvane Service %n", "root", "-/bin/sleep \"1 2\" x",
                       "/bin"};
}

// What systemd 252 shows of webConfig's file once it is reloaded, with no drop-in.
Properties webAsWritten() {
  return Properties{
      {"LoadState", "loaded"},
      {"ExecStartEx", sleepCommand},
      {"User", "root"},
      {"WorkingDirectory", "/bin"},
      {"Description", "Tolvane Service web.service"},
      {"Type", "simple"},
      {"Restart", "on-failure"},
      {"DropInPaths", ""},
  };
}

// Each case departs from properties that match in full, so the setting returned can only come from
// that case's change.
TEST(AssembledDifference, NamesTheFirstSettingSystemdHoldsOtherwise) {
  const std::string otherCommand =
      "{ path=/bin/sleep ; argv[]=/bin/sleep 777 ; flags= ; start_time=[n/a] ; pid=0 }";
  // Path and arguments still agree here, so only the comparison of the flags can tell this command
  // from the written one.
  const std::string withoutPrefix =
      "{ path=/bin/sleep ; argv[]=/bin/sleep 1 2 x ; flags= ; start_time=[n/a] ; pid=0 }";
  // Only the path differs. The written program has a "/", so the allowance for a bare name found
  // elsewhere does not apply.
  const std::string otherProgram =
      "{ path=/usr/bin/sleep ; argv[]=/bin/sleep 1 2 x ; flags=ignore-failure ; pid=0 }";
  const struct {
    const char* what;
    std::multimap<std::string, std::string> changes;  // replaced values; "" removes the key
    std::optional<AssembledSetting> expected;
  } cases[] = {
      {"as written", {}, std::nullopt},
      {"limits and environment are not compared",
       {{"LimitNOFILE", "1234"}, {"Environment", "A=1"}},
       std::nullopt},
      {"not loaded", {{"LoadState", "bad-setting"}}, AssembledSetting::Loaded},
      {"other arguments", {{"ExecStartEx", otherCommand}}, AssembledSetting::ExecStart},
      {"a prefix dropped", {{"ExecStartEx", withoutPrefix}}, AssembledSetting::ExecStart},
      {"another program", {{"ExecStartEx", otherProgram}}, AssembledSetting::ExecStart},
      {"a second command",
       {{"ExecStartEx", sleepCommand}, {"ExecStartEx", otherCommand}},
       AssembledSetting::ExecStart},
      {"no command", {{"ExecStartEx", ""}}, AssembledSetting::ExecStart},
      {"another user", {{"User", "nobody"}}, AssembledSetting::User},
      {"another directory", {{"WorkingDirectory", "/tmp"}}, AssembledSetting::WorkingDirectory},
      {"another description", {{"Description", "Something"}}, AssembledSetting::Description},
      {"another type", {{"Type", "oneshot"}}, AssembledSetting::Type},
      {"another restart", {{"Restart", "always"}}, AssembledSetting::Restart},
  };
  for (const auto& c : cases) {
    Properties shown = webAsWritten();
    // All the keys are erased before any value is added. In one joint loop, the second ExecStartEx
    // of "a second command" would erase the first, and a single command would be left.
    for (const auto& [key, value] : c.changes) shown.erase(key);
    for (const auto& [key, value] : c.changes) {
      if (!value.empty()) shown.emplace(key, value);
    }
    EXPECT_EQ(assembledDifference(webConfig(), shown), c.expected) << c.what;
  }
}

TEST(AssembledDifference, AnEmptyDescriptionShowsAsTheNameAndABareProgramAsFound) {
  ServiceConfig conf{"a.service", "", "", "sleep 5", "/home/x"};
  Properties shown = {
      {"LoadState", "loaded"},
      {"ExecStartEx", "{ path=sleep ; argv[]=sleep 5 ; flags= ; start_time=[n/a] ; pid=0 }"},
      {"User", ""},
      {"WorkingDirectory", "/home/x"},
      {"Description", "a.service"},
      {"Type", "simple"},
      {"Restart", "on-failure"},
  };
  EXPECT_EQ(assembledDifference(conf, shown), std::nullopt);
  // Properties can hold a key several times, so adding without erasing would leave two commands,
  // which is a difference in itself.
  shown.erase("ExecStartEx");
  shown.emplace("ExecStartEx",
                "{ path=/usr/bin/sleep ; argv[]=sleep 5 ; flags= ; start_time=[n/a] ; pid=0 }");
  EXPECT_EQ(assembledDifference(conf, shown), std::nullopt);
  shown.erase("Description");
  shown.emplace("Description", "b.service");
  EXPECT_EQ(assembledDifference(conf, shown), AssembledSetting::Description);
}

// The file says "$$" for each "$" of the arguments, and systemctl show prints the arguments as
// the file has them: a "$" shown once is one a drop-in wrote, which systemd would substitute.
TEST(AssembledDifference, TheArgumentsAreComparedAsWrittenWithTheirDollarsDoubled) {
  // With the dollars doubled, "$5" becomes "$$5" and "pa$$word" becomes "pa$$$$word". The ";"
  // inside the quotes must also come through as part of the arguments when the shown text is
  // parsed.
  const ServiceConfig conf{"a.service", "A", "root", "/bin/sh -c \"sleep 3000; :\" $5 pa$$word",
                           "/bin"};
  const auto shownWith = [](const std::string& argv) {
    return Properties{
        {"LoadState", "loaded"},
        {"ExecStartEx",
         "{ path=/bin/sh ; argv[]=" + argv + " ; flags= ; start_time=[n/a] ; pid=0 }"},
        {"User", "root"},
        {"WorkingDirectory", "/bin"},
        {"Description", "A"},
        {"Type", "simple"},
        {"Restart", "on-failure"},
    };
  };
  EXPECT_EQ(assembledDifference(conf, shownWith("/bin/sh -c sleep 3000; : $$5 pa$$$$word")),
            std::nullopt);
  // "$$5" is compared byte by byte with "$5": the second "$" meets "5", and there is no specifier
  // before it to take up the difference.
  EXPECT_EQ(assembledDifference(conf, shownWith("/bin/sh -c sleep 3000; : $5 pa$$word")),
            AssembledSetting::ExecStart);
}

TEST(DropInSetting, IsTheLastDropInThatSetsTheKey) {
  const std::map<std::string, std::string> files = {
      {"/etc/systemd/system/service.d/limits.conf", "[Service]\nLimitNOFILE=1234\n"},
      {"/etc/systemd/system/lay-.service.d/user.conf", "[Service]\n  User = nobody\n"},
      {"/run/systemd/system/lay-web.service.d/run.conf", "[Service]\nExecStart=\nExecStart=/x\n"},
      {"/etc/systemd/system.control/lay-web.service.d/50-MemoryMax.conf",
       "[Service]\nMemoryMax=1\n# User=root\n"},
  };
  auto read = [&files](const std::string& path) -> std::optional<std::string> {
    const auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  };
  // This order decides, not the map's, which is sorted by path. The search runs from the back: for
  // "User" it passes limits.conf and run.conf and stops at user.conf, whose blanks around the key
  // and "=" do not matter.
  const std::vector<std::string> dropIns = {
      "/etc/systemd/system.control/lay-web.service.d/50-MemoryMax.conf",
      "/etc/systemd/system/lay-.service.d/user.conf",
      "/run/systemd/system/lay-web.service.d/run.conf",
      "/etc/systemd/system/service.d/limits.conf",
  };
  EXPECT_EQ(dropInSetting(dropIns, "User", read), dropIns[1]);
  EXPECT_EQ(dropInSetting(dropIns, "ExecStart", read), dropIns[2]);
  // None sets it, or the setting has no key: the last one, which wins over the others.
  EXPECT_EQ(dropInSetting(dropIns, "Restart", read), dropIns[3]);
  EXPECT_EQ(dropInSetting(dropIns, "", read), dropIns[3]);
  // A file that cannot be read does not count as setting the key, yet its path is still the answer
  // as the last drop-in.
  EXPECT_EQ(dropInSetting({"/gone.conf"}, "User", read), "/gone.conf");
  EXPECT_EQ(dropInSetting({}, "User", read), "");
}

// A drop-in is judged whole or not at all: a larger file is not cut at the limit.
TEST(ReadSmallFile, ReadsAFileUpToOneMebibyteAndNothingOfALargerOne) {
  const fixtures::TempDir dir;
  const std::string path = dir / "drop-in.conf";
  const std::string limit(std::size_t{1} << 20, 'x');
  fixtures::writeFile(path, limit);
  EXPECT_EQ(readSmallFile(path), limit);
  // The buffer has room for 1048577 bytes. This file fills it, which shows that it is over the
  // limit, while the one before ended a byte short.
  fixtures::writeFile(path, limit + "y");
  EXPECT_EQ(readSmallFile(path), std::nullopt);
  // An empty file gives an empty text, which is distinct from the nothing of a failed read.
  fixtures::writeFile(path, "");
  EXPECT_EQ(readSmallFile(path), "");
  EXPECT_EQ(readSmallFile(dir / "absent.conf"), std::nullopt);
  // Neither a folder nor a FIFO, which would keep the reader waiting for a writer.
  EXPECT_EQ(readSmallFile(dir.path()), std::nullopt);
  // Without the FIFO the path would be absent, and the next check would pass for that reason
  // alone.
  ASSERT_EQ(mkfifo((dir / "fifo.conf").c_str(), 0600), 0);
  EXPECT_EQ(readSmallFile(dir / "fifo.conf"), std::nullopt);
}

}  // namespace
}  // namespace unit
