/*
 * Checks the way from [Install] text to the links that disable takes away: reading the lines,
 * choosing the files, resolving Also= names, marking units, matching links. The earlier tests hand
 * one step its input directly, as literal text, structs or a few files in temporary folders. The
 * last one runs the steps together through disableReach on unit files and real links. Lists are
 * mostly compared whole, so the order of the results is tested along with their content.
 */
#include "unit/install_section.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "unit_fixtures.h"

namespace unit {
namespace {

using unit::fixtures::TempDir;

// Makes the parent folders first, because an ofstream creates the file but not the folders above
// it, and the drop-in paths are nested. The stream is a temporary, so the text is flushed and the
// file closed before the call returns.
void write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// Takes the target first, as create_symlink does. The target is stored as given and need not
// exist. A path that is already there makes create_symlink throw, so a test can link each path
// only once.
void link(const std::string& target, const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::create_symlink(target, path);
}

// The [Install] options of systemd.unit(5), read as install.c's config_parse reads them.
TEST(InstallSection, TheInstallLinesAreReadAsSystemdReadsThem) {
  const struct {
    std::string what;
    // Texts in the order they are applied: the unit file's, then those of its drop-ins.
    std::vector<std::string> files;
    InstallSection expected;
  } cases[] = {
      {.what = "every option",
       .files = {"[Unit]\nDescription=x\n[Install]\nWantedBy=multi-user.target\n"
                 "RequiredBy=a.target b.target\nUpheldBy=c.target\nAlias=x-alias.service\n"
                 "Also=partner.service\nDefaultInstance=tty1\n"},
       .expected = {.wantedBy = {"multi-user.target"},
                    .requiredBy = {"a.target", "b.target"},
                    .upheldBy = {"c.target"},
                    .alias = {"x-alias.service"},
                    .also = {"partner.service"},
                    .defaultInstance = "tty1"}},
      {.what = "repeated lines add; an empty one empties the list, not Also=",
       .files = {"[Install]\nWantedBy=a.target\nWantedBy=b.target\nAlso=p.service\n",
                 "[Install]\nWantedBy=\nWantedBy=c.target\nAlso=\nAlso=q.service\n"},
       .expected = {.wantedBy = {"c.target"},
                    .requiredBy = {},
                    .upheldBy = {},
                    .alias = {},
                    .also = {"p.service", "q.service"},
                    .defaultInstance = {}}},
      {.what = "other sections, comments, blanks and a continued line",
       .files = {"[Service]\nWantedBy=wrong.target\n# WantedBy=comment.target\n"
                 "[Install]\n; Alias=comment.service\n  WantedBy = a.target \\\n"
                 "  b.target\n[X-Other]\nAlso=wrong.service\n"},
       .expected = {.wantedBy = {"a.target", "b.target"},
                    .requiredBy = {},
                    .upheldBy = {},
                    .alias = {},
                    .also = {},
                    .defaultInstance = {}}},
      {.what = "a drop-in's DefaultInstance= replaces the file's",
       .files = {"[Install]\nDefaultInstance=a\n", "[Install]\nDefaultInstance=b\n"},
       .expected = {.wantedBy = {},
                    .requiredBy = {},
                    .upheldBy = {},
                    .alias = {},
                    .also = {},
                    .defaultInstance = "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One section per case, shared by its texts, so that a later text acts on what the earlier
    // ones left. In the second case the first text leaves a.target and b.target, the empty
    // WantedBy= of the second clears both and c.target is added, while p.service of Also= stays
    // and q.service joins it.
    InstallSection section;
    for (const std::string& text : c.files) readInstallLines(text, section);
    // Compares every field, so a value that lands in the wrong list, or wrong.target read from
    // [Service], fails the case too.
    EXPECT_EQ(section, c.expected);
  }
}

// 10-a.conf exists in both places and only the copy in etc may be read; 20-b.conf exists in lib
// alone and still counts; ignored.txt is passed over for its ending.
TEST(InstallSection, TheFilesAreTheUnitsThenItsDropInsByNameTheFirstPlacesWinning) {
  TempDir etc;
  TempDir lib;
  write(lib.path() + "/x.service", "[Install]\nWantedBy=a.target\n");
  write(lib.path() + "/x.service.d/10-a.conf", "[Install]\nWantedBy=lib.target\n");
  write(etc.path() + "/x.service.d/10-a.conf", "[Install]\nWantedBy=\nWantedBy=etc.target\n");
  write(lib.path() + "/x.service.d/20-b.conf", "[Install]\nAlias=x2.service\n");
  write(etc.path() + "/x.service.d/ignored.txt", "[Install]\nAlias=no.service\n");
  // The order is the precedence: with lib first, its own 10-a.conf would win.
  const std::vector<std::string> places = {etc.path(), lib.path()};
  EXPECT_EQ(
      installFiles("x.service", places),
      (std::vector<std::string>{lib.path() + "/x.service", etc.path() + "/x.service.d/10-a.conf",
                                lib.path() + "/x.service.d/20-b.conf"}));
  // Traced: x.service gives a.target, the empty WantedBy= in etc's 10-a.conf drops it and
  // etc.target follows, then 20-b.conf adds the alias.
  const InstallSection section = installSectionOf("x.service", places);
  EXPECT_EQ(section.wantedBy, std::vector<std::string>{"etc.target"});
  EXPECT_EQ(section.alias, std::vector<std::string>{"x2.service"});

  // An instance without a file of its own reads its template's, and the template's drop-ins.
  write(lib.path() + "/t@.service", "[Install]\nWantedBy=t.target\n");
  write(etc.path() + "/t@.service.d/a.conf", "[Install]\nAlso=u.service\n");
  EXPECT_EQ(installSectionOf("t@1.service", places).also, std::vector<std::string>{"u.service"});
  // A mask, and a name without a file, have nothing to read.
  link("/dev/null", etc.path() + "/m.service");
  EXPECT_TRUE(installFiles("m.service", places).empty());
  EXPECT_TRUE(installFiles("none.service", places).empty());
}

TEST(InstallSection, AlsoNamesResolveTheSpecifiersOfTheUnit) {
  const struct {
    std::string word;
    std::string unit;
    std::string name;
    bool error;
  } cases[] = {
      {.word = "partner.service",
       .unit = "main.service",
       .name = "partner.service",
       .error = false},
      {.word = "%p-helper@%i.service",
       .unit = "web@blue.service",
       .name = "web-helper@blue.service",
       .error = false},
      {.word = "%N.socket", .unit = "web@blue.service", .name = "web@blue.socket", .error = false},
      {.word = "%n", .unit = "a.service", .name = "a.service", .error = false},
      {.word = "%j-x.service",
       .unit = "foo-bar-baz.service",
       .name = "baz-x.service",
       .error = false},
      {.word = "100%%.service", .unit = "a.service", .name = "100%.service", .error = false},
      {.word = "%H.service", .unit = "a.service", .name = "", .error = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const ResolvedName resolved = resolveInstallName(c.word, c.unit);
    EXPECT_EQ(resolved.error.has_value(), c.error);
    // The name is compared only where resolving succeeds; what it holds beside an error is left
    // open.
    if (!c.error) {
      EXPECT_EQ(resolved.name, c.name);
    }
  }
}

TEST(InstallSection, DisableMarksTheUnitAndItsAlsoUnitsFromUnitToUnit) {
  // Builds a section with nothing but Also= filled in, the one list that differs between these
  // units.
  auto also = [](std::vector<std::string> names) {
    InstallSection section;
    section.also = std::move(names);
    return section;
  };
  // r3-partner names r3-main again, so the units form a circle, and the walk ends only if a marked
  // name is not followed twice. The transparent std::less<> lets find take a string_view without
  // building a string.
  const std::map<std::string, InstallSection, std::less<>> sections = {
      {"r3-main.service", also({"r3-partner.service"})},
      {"r3-partner.service", also({"r3-third.service", "r3-main.service"})},
      {"r3-third.service", also({})},
      {"bad.service", also({"%H.service"})},
  };
  auto sectionOf = [&sections](std::string_view name) {
    const auto found = sections.find(name);
    // An unknown name gets an empty section, as a unit without [Install] lines would; lone.service
    // relies on this.
    return found == sections.end() ? InstallSection{} : found->second;
  };
  // From r3-main the walk reaches r3-partner, then r3-third; the second r3-main is dropped. The
  // names stand in the order they were reached.
  const MarkedNames marked = namesDisableMarks("r3-main.service", sectionOf);
  EXPECT_FALSE(marked.error);
  EXPECT_EQ(marked.names, (std::vector<std::string>{"r3-main.service", "r3-partner.service",
                                                    "r3-third.service"}));
  EXPECT_EQ(namesDisableMarks("lone.service", sectionOf).names,
            std::vector<std::string>{"lone.service"});
  EXPECT_TRUE(namesDisableMarks("bad.service", sectionOf).error);
}

// What systemctl disable r3-x removed on 252, 257 and 262 from the links of every kind below
// /etc/systemd/system, and what it left.
TEST(InstallSection, DisableRemovesTheLinksOfAMarkedNameAtAnyDepth) {
  // Used as plain text only: this test creates nothing below the folder.
  const std::string etc = "/etc/systemd/system/";
  const std::string file = etc + "r3-x.service";
  // The entries differ in what ties them to a marked name: their own name, the file they end at,
  // their template, or a link they lead to. The dangling one ends at a path that is not there, yet
  // its last part is a marked name. unrelated.service has none of these ties and has to stay.
  const std::vector<ConfigLink> links = {
      {.path = etc + "multi-user.target.wants/r3-x.service", .target = file, .destination = file},
      {.path = etc + "r3-t2.target.wants/r3-x.service", .target = file, .destination = file},
      {.path = etc + "r3-xal.service", .target = file, .destination = file},
      {.path = etc + "r3-handalias.service", .target = file, .destination = file},
      {.path = etc + "r3-chain.service",
       .target = etc + "r3-handalias.service",
       .destination = file},
      {.path = etc + "deep/er/r3-dangling.service",
       .target = "/nowhere/r3-x.service",
       .destination = "/nowhere/r3-x.service"},
      {.path = etc + "other.target.wants/inst@a.service",
       .target = etc + "inst@.service",
       .destination = etc + "inst@.service"},
      {.path = etc + "unrelated.service",
       .target = "/lib/u.service",
       .destination = "/lib/u.service"},
      // A link to an alias of the partner: once the alias is gone it leads to a removed path.
      {.path = etc + "via-alias.service",
       .target = etc + "p-alias.service",
       .destination = "/lib/p-file.service"},
      {.path = etc + "p-alias.service",
       .target = "/lib/p-file.service",
       .destination = "/lib/p-file.service"},
      {.path = etc + "sockets.target.wants/p-alias.service",
       .target = "/lib/other.service",
       .destination = "/lib/other.service"},
  };
  // No file p-file.service is marked, so via-alias.service cannot be matched by its destination.
  // It goes only because its target, the link p-alias.service, goes.
  const std::vector<DisabledLink> removed =
      linksDisableRemoves({"r3-x.service", "inst@.service", "p-alias.service"}, links);
  // via-alias.service comes last although it precedes p-alias.service in the input, since it can
  // be matched only once that link is known to be removed. r3-chain.service needs no such wait:
  // its destination is already r3-x.service.
  EXPECT_EQ(removed, (std::vector<DisabledLink>{
                         {etc + "multi-user.target.wants/r3-x.service", "r3-x.service"},
                         {etc + "r3-t2.target.wants/r3-x.service", "r3-x.service"},
                         {etc + "r3-xal.service", "r3-x.service"},
                         {etc + "r3-handalias.service", "r3-x.service"},
                         {etc + "r3-chain.service", "r3-x.service"},
                         {etc + "deep/er/r3-dangling.service", "r3-x.service"},
                         {etc + "other.target.wants/inst@a.service", "inst@.service"},
                         {etc + "p-alias.service", "p-alias.service"},
                         {etc + "sockets.target.wants/p-alias.service", "p-alias.service"},
                         {etc + "via-alias.service", "p-alias.service"},
                     }));
  // Ten links are removed and six of them belong to r3-x.service, which leaves one for
  // inst@.service and three for p-alias.service.
  EXPECT_EQ(linksOfOtherUnits(removed, "r3-x.service").size(), 4U);
}

TEST(InstallSection, DisablingAUnitWithAlsoReachesItsPartnersLinks) {
  TempDir dir;
  // The same folder serves as the unit folder and as the only search place, so unit files and
  // links lie side by side.
  const std::string etc = dir.path();
  write(etc + "/r3-main.service",
        "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n"
        "Also=r3-partner.service\n");
  write(etc + "/r3-partner.service",
        "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=multi-user.target\n"
        "RequiredBy=r3-t.target\nAlias=r3-palias.service\n");
  // The links that systemctl enable r3-main made on 252, 257 and 262.
  link(etc + "/r3-main.service", etc + "/multi-user.target.wants/r3-main.service");
  link(etc + "/r3-partner.service", etc + "/multi-user.target.wants/r3-partner.service");
  link(etc + "/r3-partner.service", etc + "/r3-t.target.requires/r3-partner.service");
  link(etc + "/r3-partner.service", etc + "/r3-palias.service");
  // Never removed: a drop-in's link whose name is no unit name, a link of another unit.
  link(etc + "/r3-main.service", etc + "/r3-main.service.d/link.conf");
  link("/lib/systemd/system/getty@.service", etc + "/getty.target.wants/getty@tty1.service");

  // Six links were made, and link.conf is not counted. The two unit files are regular files, so
  // they do not count either.
  EXPECT_EQ(configLinks(etc).size(), 5U);
  // Only r3-main.service is passed in; its partner is found through Also=. The name
  // r3-palias.service is never marked, and that link is reached because it ends at the partner's
  // file.
  const DisableReach reach = disableReach("r3-main.service", etc, {etc});
  ASSERT_FALSE(reach.error);
  // The links are expected in path order, not in the order they were made: r3-palias.service was
  // linked last but stands third. Reading a folder gives no fixed order, so this comparison
  // depends on the result having one.
  EXPECT_EQ(reach.links,
            (std::vector<DisabledLink>{
                {etc + "/multi-user.target.wants/r3-main.service", "r3-main.service"},
                {etc + "/multi-user.target.wants/r3-partner.service", "r3-partner.service"},
                {etc + "/r3-palias.service", "r3-partner.service"},
                {etc + "/r3-t.target.requires/r3-partner.service", "r3-partner.service"},
            }));
  EXPECT_EQ(linksOfOtherUnits(reach.links, "r3-main.service"),
            (std::vector<DisabledLink>{
                {etc + "/multi-user.target.wants/r3-partner.service", "r3-partner.service"},
                {etc + "/r3-palias.service", "r3-partner.service"},
                {etc + "/r3-t.target.requires/r3-partner.service", "r3-partner.service"},
            }));
  // The partner disabled alone reaches only its own.
  EXPECT_TRUE(
      linksOfOtherUnits(disableReach("r3-partner.service", etc, {etc}).links, "r3-partner.service")
          .empty());
}

}  // namespace
}  // namespace unit
