/*
 * Checks the verdicts of listedState on real files in a temporary folder. The order of steps
 * carries the tests: files are written, the list is taken as read, then something happens to
 * web.service, because the verdict rests on comparing the file's ctime with the time of reading.
 * The later tests add the tool's own writes and a change that falls on the very moment of reading.
 */
#include "unit/listed_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "unit_fixtures.h"

namespace unit {
namespace {

using fixtures::TempDir;
using fixtures::writeFile;

TEST(ListedState, AnEntryCountsAsShownOnlyIfTheListShowedItAsItIsNow) {
  const struct {
    const char* what;
    bool listedBefore;  // web.service was there when the list was read
    // Runs between the reading of the list and the check.
    std::function<void(const TempDir&)> meanwhile;
    ListedState expected;
  } cases[] = {
      {.what = "untouched",
       .listedBefore = true,
       .meanwhile = [](const TempDir&) {},
       .expected = ListedState::Unchanged},
      {.what = "never there",
       .listedBefore = false,
       .meanwhile = [](const TempDir&) {},
       .expected = ListedState::Absent},
      {.what = "removed meanwhile",
       .listedBefore = true,
       .meanwhile = [](const TempDir& dir) { unlink((dir / "web.service").c_str()); },
       .expected = ListedState::Absent},
      {.what = "created after the list was read",
       .listedBefore = false,
       .meanwhile = [](const TempDir& dir) { writeFile(dir / "web.service", "[Service]\n"); },
       .expected = ListedState::Appeared},
      {.what = "a link created after the list was read",
       .listedBefore = false,
       .meanwhile =
           [](const TempDir& dir) {
             std::filesystem::create_symlink("/dev/null", dir / "web.service");
           },
       .expected = ListedState::Appeared},
      {.what = "written to",
       .listedBefore = true,
       .meanwhile =
           [](const TempDir& dir) { writeFile(dir / "web.service", "[Service]\nExecStart=/x\n"); },
       .expected = ListedState::Changed},
      {.what = "replaced by another file",
       .listedBefore = true,
       .meanwhile =
           [](const TempDir& dir) {
             // The renamed file is written after the list was read, so the entry now under the
             // listed name has a ctime no earlier than readAt.
             writeFile(dir / "other", "[Unit]\n");
             (void)std::rename((dir / "other").c_str(), (dir / "web.service").c_str());
           },
       .expected = ListedState::Changed},
      {.what = "its mode changed",
       .listedBefore = true,
       .meanwhile = [](const TempDir& dir) { (void)chmod((dir / "web.service").c_str(), 0600); },
       .expected = ListedState::Changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.listedBefore) writeFile(dir / "web.service", "[Unit]\n");
    writeFile(dir / "a.service", "[Unit]\n");
    // The names must be in byte order, because listedState finds them by binary search.
    const ListedEntries listed = fixtures::listedAfterChanges(
        dir.path(), c.listedBefore ? std::vector<std::string>{"a.service", "web.service"}
                                   : std::vector<std::string>{"a.service"});
    c.meanwhile(dir);
    EXPECT_EQ(listedState(listed, dir.path(), "web.service"), c.expected) << c.what;
    // a.service is never touched, so a change to its neighbour must not alter its verdict.
    EXPECT_EQ(listedState(listed, dir.path(), "a.service"), ListedState::Unchanged) << c.what;
  }
}

TEST(ListedState, WhatTheToolWroteItselfIsItsOwnUntilSomeoneElseChangesIt) {
  TempDir dir;
  ListedEntries listed = fixtures::listedAfterChanges(dir.path(), {});
  writeFile(dir / "web.service", "written by the tool\n");
  // Until its stamp is recorded, the tool's own file looks like anyone else's.
  EXPECT_EQ(listedState(listed, dir.path(), "web.service"), ListedState::Appeared);
  // The stamp has to be taken after the write. From here on it decides alone, although the list of
  // names stays empty.
  listed.written.emplace("web.service", *stampEntry(dir / "web.service"));
  EXPECT_EQ(listedState(listed, dir.path(), "web.service"), ListedState::Unchanged);
  // This text is one byte longer (21 against 20), so the stamps differ even if both writes fall in
  // one clock tick.
  writeFile(dir / "web.service", "then by someone else\n");
  EXPECT_EQ(listedState(listed, dir.path(), "web.service"), ListedState::Changed);
}

TEST(ListedState, AChangeJustBeforeTheListWasReadCountsAsAChange) {
  TempDir dir;
  writeFile(dir / "web.service", "[Unit]\n");
  // Read in the same tick of the file clock as the change: the two cannot be told apart.
  const ListedEntries listed{
      stampEntry(dir / "web.service")->changed, std::vector<std::string>{"web.service"}, {}};
  // The ctime equals readAt and is not earlier, so the doubtful case is reported as changed.
  EXPECT_EQ(listedState(listed, dir.path(), "web.service"), ListedState::Changed);
}

}  // namespace
}  // namespace unit
