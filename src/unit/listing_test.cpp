#include "unit/listing.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "unit_fixtures.h"

namespace unit {
namespace {

using fixtures::TempDir;
using fixtures::writeFile;
using Names = std::vector<std::string>;

TEST(ListServiceUnits, KeepsServiceFilesAndLinksInByteOrder) {
  TempDir dir;
  TempDir elsewhere;
  // ".service" is kept, as the suffix may be the whole name; the match is case-sensitive and must
  // be at the end, so FOO.SERVICE and a.service.bak are left out.
  for (const char* name : {"a.service", "B.service", "_c.service", ".service", "foo.timer",
                           "FOO.SERVICE", "service", "x.service~", "a.service.bak"}) {
    writeFile(dir / name, "");
  }
  // Dropped for its type, not its name; the next two already fail the suffix check.
  std::filesystem::create_directory(dir / "x.service");
  std::filesystem::create_directory(dir / "foo.service.d");
  std::filesystem::create_directory(dir / "multi-user.target.wants");
  std::filesystem::create_directory_symlink(elsewhere.path(), dir / "linked-dir.service");
  std::filesystem::create_symlink(elsewhere / "missing", dir / "broken.service");
  std::filesystem::create_symlink("/dev/null", dir / "masked.service");

  const ServiceList listed = listServiceUnits(dir.path());

  EXPECT_FALSE(listed.error) << listed.error->text;
  EXPECT_EQ(listed.names, (Names{".service", "B.service", "_c.service", "a.service",
                                 "broken.service", "linked-dir.service", "masked.service"}));
}

TEST(ListServiceUnits, SortsByUnsignedBytesWithPrefixesFirst) {
  TempDir dir;
  // 0xc3 sorts after "z" (0x7a) only as an unsigned byte; as a signed char it would be negative
  // and come first.
  for (const char* name :
       {"ab.service", "a.service", "\xc3\xa9.service", "z.service", "a.service.service"}) {
    writeFile(dir / name, "");
  }
  EXPECT_EQ(
      listServiceUnits(dir.path()).names,
      (Names{"a.service", "a.service.service", "ab.service", "z.service", "\xc3\xa9.service"}));
}

// Names that share long beginnings, differ only late or in length, or hold bytes above 0x7f,
// given in a scrambled order.
TEST(SelectServiceUnits, SortsManyNamesByUnsignedBytes) {
  Names expected;
  for (int i = 0; i < 3000; ++i) {
    // "systemd-" is exactly eight bytes, the length of a sort key, and the names without it leave
    // no prefix common to all. So the 2000 names that begin with it get equal keys, and only the
    // full comparison puts them in order.
    std::string name = i % 3 == 0 ? "systemd-" : i % 3 == 1 ? "systemd-networkd-" : "";
    name += std::to_string(i * 7919 % 1000);
    if (i % 5 == 0) name += "\xc3\xa9";
    if (i % 7 == 0) name += "@";
    if (i % 11 == 0) name += ".service";
    expected.push_back(name + ".service");
  }
  // std::string compares its bytes as unsigned, so this gives the reference order for the radix
  // sort.
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  std::vector<DirectoryEntry> entries;
  for (const std::string& name : expected) entries.push_back({name, DT_REG});
  std::shuffle(entries.begin(), entries.end(), std::mt19937(7));
  entries.push_back({"systemd-.timer", DT_REG});

  // The directory need not exist: with a known type, no entry is looked up on disk.
  const ServiceList listed = selectServiceUnits("/nowhere/", entries);

  EXPECT_FALSE(listed.error);
  EXPECT_EQ(listed.names, expected);
}

TEST(ListServiceUnits, EmptyDirectoryGivesNoNamesAndNoError) {
  TempDir dir;
  const ServiceList listed = listServiceUnits(dir.path());
  EXPECT_TRUE(listed.names.empty());
  EXPECT_FALSE(listed.error);
}

TEST(ListServiceUnits, UnreadableDirectoryGivesOpenErrorWithThePathAsGiven) {
  TempDir dir;
  writeFile(dir / "plain", "");
  writeFile(dir / "plain.service", "");
  struct Case {
    std::string directory;
    std::string error;
  };
  // The path appears in the message uncleaned: the trailing slash and the double slash stay.
  const Case cases[] = {
      {dir / "missing/", "open " + (dir / "missing/") + ": no such file or directory"},
      {dir.path() + "//missing", "open " + dir.path() + "//missing: no such file or directory"},
      {dir / "plain", "open " + (dir / "plain") + ": not a directory"},
  };
  for (const Case& c : cases) {
    const ServiceList listed = listServiceUnits(c.directory);
    ASSERT_TRUE(listed.error) << c.directory;
    EXPECT_EQ(listed.error->text, c.error);
    EXPECT_TRUE(listed.names.empty()) << c.directory;
  }
}

// The file systems used for tests report entry types; these cases take the path that a file
// system without them takes.
TEST(SelectServiceUnits, ExaminesEntriesOfUnknownTypeWithoutFollowingLinks) {
  TempDir dir;
  TempDir elsewhere;
  writeFile(dir / "plain.service", "");
  std::filesystem::create_directory(dir / "folder.service");
  std::filesystem::create_directory_symlink(elsewhere.path(), dir / "linked-dir.service");
  std::filesystem::create_symlink(elsewhere / "missing", dir / "broken.service");
  // The last two do not exist on disk. A reported directory is dropped without lstat, and the
  // .timer name is filtered out before that step; otherwise the call would return an lstat error.
  const std::vector<DirectoryEntry> entries = {
      {"plain.service", DT_UNKNOWN},      {"folder.service", DT_UNKNOWN},
      {"linked-dir.service", DT_UNKNOWN}, {"broken.service", DT_UNKNOWN},
      {"reported-dir.service", DT_DIR},   {"not-there.timer", DT_UNKNOWN},
  };

  const ServiceList listed = selectServiceUnits(dir.path() + "/", entries);

  EXPECT_FALSE(listed.error) << listed.error->text;
  EXPECT_EQ(listed.names, (Names{"broken.service", "linked-dir.service", "plain.service"}));
}

TEST(SelectServiceUnits, EntryThatVanishedGivesLstatErrorAndNoNames) {
  TempDir dir;
  writeFile(dir / "a.service", "");
  // a.service sorts first and is already collected when lstat fails on gone.service, so the empty
  // list shows that partial results are discarded.
  const ServiceList listed =
      selectServiceUnits(dir.path() + "/", {{"a.service", DT_REG}, {"gone.service", DT_UNKNOWN}});
  ASSERT_TRUE(listed.error);
  EXPECT_EQ(listed.error->text, "lstat " + (dir / "gone.service") + ": no such file or directory");
  EXPECT_TRUE(listed.names.empty());
}

}  // namespace
}  // namespace unit
