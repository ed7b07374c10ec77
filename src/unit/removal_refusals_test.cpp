// Deleting a service: what systemd says of the unit before anything is done, and the refusals
// it leads to with nothing run; the entry judged by what systemd loads under its name.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "unit/removal.h"
#include "unit/removal_checks.h"
#include "unit/systemctl.h"
#include "unit_fixtures.h"

namespace unit {
namespace {

using fixtures::folderNames;
using fixtures::readFile;
using fixtures::RecordingRunner;
using fixtures::StandInTools;
using fixtures::TempDir;
using fixtures::withReadOnlyFolder;
using fixtures::writeFile;
using Lines = std::vector<std::string>;
using RemoveKind = RemoveOutcome::Kind;
using RemoveReason = RemoveRefusal::Reason;

using Unit = RecordingRunner::Properties;

/// web.service as systemd shows it: loaded and active, with `more`.
std::pair<std::string, Unit> web(const Unit& more) {
  // Entries of `more` replace the defaults under the same key. FragmentPath is left out because
  // the folder of the entry does not exist until the test's loop makes it.
  Unit unit = {{"LoadState", "loaded"}, {"ActiveState", "active"}};
  for (const auto& [key, value] : more) unit[key] = value;
  return {"web.service", unit};
}

/// Another loaded unit, in its active and unit file states.
std::pair<std::string, Unit> other(std::string name, std::string active, std::string fileState) {
  // These states decide whether the unit counts as a holder: one that is active or activating
  // does, and so does an enabled one that is not running. "static" with "inactive" does not.
  return {name, {{"LoadState", "loaded"}, {"ActiveState", active}, {"UnitFileState", fileState}}};
}

// Before anything is stopped, systemd is asked; a deletion that would reach what was not chosen
// is refused, with nothing run that changes anything.
TEST(RemoveSystemdService, WhatSystemdSaysOfTheUnitDecidesARefusalBeforeAnything) {
  struct Case {
    const char* description;
    std::vector<std::pair<std::string, Unit>> units;  // web.service's properties first
    std::optional<RemoveReason> reason;               // absent: removed
    // The units the refusal must name, in this order. In the case with six dependents, a and f are
    // active, d is activating and c is enabled, so those four are named; b (inactive, disabled)
    // and e (inactive, static) are left out. WantedBy= leads to no refusal at all.
    Lines named;
  };
  const Case cases[] = {
      {.description = "an active path unit triggers it",
       .units = {web({{"TriggeredBy", "web.path"}}), other("web.path", "active", "static")},
       .reason = RemoveReason::StartedByOthers,
       .named = {"web.path"}},
      {.description = "an enabled socket that does not listen yet",
       .units = {web({{"TriggeredBy", "web.socket web.timer"}}),
                 other("web.socket", "inactive", "enabled"),
                 other("web.timer", "inactive", "disabled")},
       .reason = RemoveReason::StartedByOthers,
       .named = {"web.socket"}},
      {.description = "a timer neither active nor enabled",
       .units = {web({{"TriggeredBy", "web.timer"}}), other("web.timer", "inactive", "disabled")},
       .reason = std::nullopt,
       .named = {}},
      {.description = "a running unit upholds it",
       .units = {web({{"UpheldBy", "keeper.service"}}),
                 other("keeper.service", "active", "static")},
       .reason = RemoveReason::StartedByOthers,
       .named = {"keeper.service"}},
      {.description = "required, bound, part of, named for failure",
       .units = {web({{"RequiredBy", "a.service"},
                      {"BoundBy", "b.service"},
                      {"ConsistsOf", "c.service"},
                      {"OnFailureOf", "d.service"},
                      {"RequisiteOf", "e.service"},
                      {"OnSuccessOf", "f.service"}}),
                 other("a.service", "active", "static"), other("b.service", "inactive", "disabled"),
                 other("c.service", "inactive", "enabled"),
                 other("d.service", "activating", "static"),
                 other("e.service", "inactive", "static"), other("f.service", "active", "static")},
       .reason = RemoveReason::NeededByOthers,
       .named = {"a.service", "c.service", "d.service", "f.service"}},
      {.description = "only wanted",
       .units = {web({{"WantedBy", "multi-user.target app.service"}})},
       .reason = std::nullopt,
       .named = {}},
      {.description = "refuses a stop by hand while it runs",
       .units = {web({{"RefuseManualStop", "yes"}, {"CanStop", "no"}})},
       .reason = RemoveReason::RefusesStop,
       .named = {"web.service"}},
  };
  for (const Case& c : cases) {
    // A new runner and folder for each case, so that recorded calls and unit states do not carry
    // over to the next.
    RecordingRunner runner;
    TempDir dir;
    writeFile(dir / "web.service", "unit\n");
    for (const auto& [name, properties] : c.units) {
      // The case is const, so a copy takes the path. Just web.service gets one: it ties the unit
      // systemd shows to the entry in this folder, while the other units serve for their states
      // alone.
      Unit withFile = properties;
      if (name == "web.service") withFile["FragmentPath"] = dir / "web.service";
      runner.setUnit(name, withFile);
    }

    // UnitPlaces is empty, so no file below is found and the entry is judged as a unit of its own.
    const RemoveOutcome outcome =
        removeSystemdService("web.service", dir.path(), runner, UnitPlaces{});

    // A removal must also have run something, which shows that the outcome did not come from
    // skipping the work.
    if (!c.reason) {
      EXPECT_EQ(outcome.kind, RemoveKind::Removed) << c.description;
      EXPECT_FALSE(runner.calls().empty()) << c.description;
      continue;
    }
    // Fatal, because the lines after it read through `refusal`, which is expected to be there for
    // a refused deletion.
    ASSERT_EQ(outcome.kind, RemoveKind::Refused) << c.description;
    EXPECT_EQ(outcome.refusal->reason, *c.reason) << c.description;
    EXPECT_EQ(outcome.refusal->units, c.named) << c.description;
    // The runner keeps questions apart from calls: `systemctl show` is recorded in queries(), so
    // an empty list here means that nothing that changes state was run, not that nothing was
    // asked.
    EXPECT_TRUE(runner.calls().empty()) << c.description;
    EXPECT_EQ(readFile(dir / "web.service"), "unit\n") << c.description;
  }
}

TEST(RemoveSystemdService, SystemdThatDoesNotAnswerIsRefusedWithNothingRun) {
  RecordingRunner silent;
  silent.setUnanswering();
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");
  const RemoveOutcome outcome =
      removeSystemdService("web.service", dir.path(), silent, UnitPlaces{});
  ASSERT_EQ(outcome.kind, RemoveKind::Refused);
  EXPECT_EQ(outcome.refusal->reason, RemoveReason::NotAnswering);
  EXPECT_TRUE(silent.calls().empty());
  // The version is asked first, as a test of whether systemd answers at all. The list must hold
  // that one question: after silence, the unit itself is not asked about.
  EXPECT_EQ(silent.queries(), Lines{"systemctl <show> <--property=Version>"});
  EXPECT_EQ(readFile(dir / "web.service"), "unit\n");
}

TEST(RemoveSystemdService, AUnitSystemdCannotBeAskedAboutIsRefusedWithNothingRun) {
  RecordingRunner runner;
  // Here systemd itself answers and just the question about this unit fails, which sets
  // StateUnknown apart from NotAnswering. The detail passes on how the command ended.
  runner.failShowOf("web.service");
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");
  const RemoveOutcome outcome =
      removeSystemdService("web.service", dir.path(), runner, UnitPlaces{});
  ASSERT_EQ(outcome.kind, RemoveKind::Refused);
  EXPECT_EQ(outcome.refusal->reason, RemoveReason::StateUnknown);
  EXPECT_EQ(outcome.refusal->detail, "exit status 1");
  EXPECT_TRUE(runner.calls().empty());
  EXPECT_EQ(readFile(dir / "web.service"), "unit\n");
}

TEST(RemoveSystemdService, TheToolInsideTheControlGroupOfTheUnitIsRefused) {
  // This test's own control group stands for the unit's.
  const std::string own = ownControlGroup(readFile("/proc/self/cgroup"));
  // The root group cannot stand for the group of a single unit, and an empty one gives nothing to
  // compare, so the test needs a group below the root.
  if (own.empty() || own == "/") GTEST_SKIP() << "this process has no control group of its own";
  TempDir dir;
  writeFile(dir / "web.service", "unit\n");
  RecordingRunner runner;
  runner.setUnit("web.service", {{"LoadState", "loaded"},
                                 {"ActiveState", "active"},
                                 {"FragmentPath", dir / "web.service"},
                                 {"ControlGroup", own}});
  const RemoveOutcome outcome =
      removeSystemdService("web.service", dir.path(), runner, UnitPlaces{});
  ASSERT_EQ(outcome.kind, RemoveKind::Refused);
  EXPECT_EQ(outcome.refusal->reason, RemoveReason::ToolInside);
  // The tool's group equals the unit's here instead of lying beneath it, so equality has to count
  // as inside.
  EXPECT_EQ(outcome.refusal->detail, own);
  EXPECT_TRUE(runner.calls().empty());
}

TEST(RemoveSystemdService, AnEnablementLinkOrADropInThatCannotGoIsRefusedBeforeAnything) {
  // Changing the immutable attribute needs a privilege that ordinary users lack. Root also passes
  // ordinary permission checks, which is why the test blocks removal with an attribute and not
  // with a file mode.
  if (geteuid() != 0) GTEST_SKIP() << "setting file attributes needs root";
  for (const std::string folder : {"multi-user.target.wants", "web.service.d"}) {
    RecordingRunner runner;
    TempDir dir;
    writeFile(dir / "web.service", "unit\n");
    std::filesystem::create_directory(dir / folder);
    // Written before the attribute is set, since an immutable folder accepts no new entries. `/`
    // binds tighter than `+`, so the path is the folder, a slash and the name:
    // web.service.d/x.conf for the drop-in, multi-user.target.wants/web.service for the enablement
    // link.
    writeFile(dir / folder + "/" + (folder.ends_with(".d") ? "x.conf" : "web.service"), "");
    const int fd = open((dir / folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = FS_IMMUTABLE_FL;
    // On an immutable folder, removing an entry fails with EPERM even for root, the "operation not
    // permitted" looked for below. `set` records whether the file system took the attribute; if it
    // did not, the deletion has nothing to stumble over.
    const bool set = fd >= 0 && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    // The folder is passed in the first list of UnitPlaces, so that its drop-in folder is among
    // the places searched.
    const RemoveOutcome outcome =
        removeSystemdService("web.service", dir.path(), runner, UnitPlaces{{dir.path()}, {}});
    // The request replaces the whole set of flags, so zero clears the attribute. This has to come
    // before the skip and the fatal check below: both return from the test, and the temporary
    // folder could not be emptied while the attribute is set.
    flags = 0;
    if (fd >= 0) (void)ioctl(fd, FS_IOC_SETFLAGS, &flags);
    if (fd >= 0) close(fd);
    if (!set) GTEST_SKIP() << "this file system keeps no attributes";
    ASSERT_EQ(outcome.kind, RemoveKind::Refused) << folder;
    EXPECT_EQ(outcome.refusal->reason, RemoveReason::PartStays) << folder;
    EXPECT_EQ(outcome.refusal->detail.find("operation not permitted") != std::string::npos, true)
        << outcome.refusal->detail;
    EXPECT_TRUE(runner.calls().empty()) << folder;
  }
}

/// An entry of web.service that `entry` makes, which systemd shows as `shown`, with a packaged
/// unit of the same name below it or none.
struct EntryCase {
  const char* description;
  // A function and not a path, because the folder it fills is made later, inside
  // expectEntryJudged().
  std::function<void(const TempDir&)> entry;
  // Must hold ActiveState, which is read with at() and would throw if missing. FragmentPath is
  // filled in later, over any value given here.
  RecordingRunner::Properties shown;
  bool packagedBelow = false;
  RemoveKind kind{};
  // The exact commands in order. A lone daemon-reload therefore proves that nothing was stopped,
  // disabled or reset.
  Lines calls{};
};

/// Deletes the entry of `c`: its outcome and calls, the entry gone, and when it uncovered a
/// packaged unit, that unit as systemd answers for it after the reload.
void expectEntryJudged(const EntryCase& c) {
  // Uses non-fatal checks throughout, so a failing case reports all its differences and the
  // caller's loop goes on to the next one.
  RecordingRunner runner;
  TempDir dir;
  TempDir lib;
  c.entry(dir);
  RecordingRunner::Properties shown = c.shown;
  shown["FragmentPath"] = dir / "web.service";
  runner.setUnit("web.service", shown);
  if (c.packagedBelow) writeFile(lib / "web.service", "packaged\n");
  // The unit below answers once the entry is gone: as systemd, after the reload.
  runner.onCall([&](const std::vector<std::string>& args) {
    // args starts at the systemctl verb, without the program's name. Changing the answer at the
    // reload, and not earlier, means that the deletion sees the packaged unit just if it asks
    // again afterwards. ActiveState is carried over, because a reload neither starts nor stops a
    // unit.
    if (args.front() == "daemon-reload" && c.packagedBelow) {
      runner.setUnit("web.service", {{"Id", "web.service"},
                                     {"LoadState", "loaded"},
                                     {"FragmentPath", lib / "web.service"},
                                     {"UnitFileState", "enabled"},
                                     {"ActiveState", c.shown.at("ActiveState")}});
    }
  });

  // The folder of packaged units goes in the second list, where files below the entry are looked
  // for. In the cases without a packaged unit it is an empty folder, so nothing is found there.
  const RemoveOutcome outcome =
      removeSystemdService("web.service", dir.path(), runner, UnitPlaces{{}, {lib.path()}});

  EXPECT_EQ(outcome.kind, c.kind) << c.description << ": " << outcome.remaining;
  EXPECT_EQ(runner.calls(), c.calls) << c.description;
  // symlink_status() looks at the link itself. The alias case points to other.service, which is
  // never created, so a plain exists() would follow the dangling link and report it gone even if
  // it were still there.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "web.service")))
      << c.description;
  if (c.kind == RemoveKind::Uncovered) {
    EXPECT_EQ(property(outcome.answering, "FragmentPath"), lib / "web.service") << c.description;
    EXPECT_EQ(property(outcome.answering, "UnitFileState"), "enabled") << c.description;
    // The state from before the reload: "active" for the copy, "inactive" for the mask.
    EXPECT_EQ(outcome.activeBefore, c.shown.at("ActiveState")) << c.description;
  }
}

// The entry is judged by what systemd loads under its name, not by the name of a link's target.
TEST(RemoveSystemdService, SystemdsIdAndTheFilesBelowSayWhatTheEntryIs) {
  // Kept outside the cases' own folders and alive until the end of the test, so that the link's
  // target can still be read after the deletion.
  TempDir vendor;
  const std::string stop = "systemctl <stop> <web.service>";
  // The full sequence for a unit of its own. disable runs with --no-reload, which leaves the
  // reloading to the single daemon-reload at the end, once the entry is gone.
  const Lines unitCalls = {stop, "systemctl <disable> <web.service> <--no-reload>",
                           "systemctl <reset-failed> <web.service>", "systemctl <daemon-reload>"};
  const EntryCase cases[] = {
      {.description = "a deploy link to a file of another name is the unit of the link's name",
       .entry =
           [&vendor](const TempDir& dir) {
             // The target's name differs from the link's, as an alias's would. systemd's Id still
             // equals the entry's name, so the deletion treats it as a unit and runs all four
             // calls.
             writeFile(vendor / "web-systemd.service", "unit\n");
             std::filesystem::create_symlink(vendor / "web-systemd.service", dir / "web.service");
           },
       .shown = {{"Id", "web.service"}, {"LoadState", "loaded"}, {"ActiveState", "active"}},
       .packagedBelow = false,
       .kind = RemoveKind::Removed,
       .calls = unitCalls},
      {.description = "an alias systemd loads as another unit",
       .entry =
           [](const TempDir& dir) {
             // Also a link to another name, but here systemd answers with Id other.service.
             // Stopping or disabling would hit that unit, so the reload is the one call expected.
             std::filesystem::create_symlink("other.service", dir / "web.service");
           },
       .shown = {{"Id", "other.service"}, {"LoadState", "loaded"}, {"ActiveState", "active"}},
       .packagedBelow = false,
       .kind = RemoveKind::Removed,
       .calls = {"systemctl <daemon-reload>"}},
      {.description = "a copy over a packaged unit",
       .entry = [](const TempDir& dir) { writeFile(dir / "web.service", "copy\n"); },
       .shown = {{"Id", "web.service"}, {"LoadState", "loaded"}, {"ActiveState", "active"}},
       .packagedBelow = true,
       .kind = RemoveKind::Uncovered,
       .calls = {"systemctl <daemon-reload>"}},
      {.description = "a mask over a packaged unit",
       .entry =
           [](const TempDir& dir) {
             // A mask by its target, yet the packaged unit below it makes the outcome Uncovered
             // instead of Removed.
             std::filesystem::create_symlink("/dev/null", dir / "web.service");
           },
       .shown = {{"Id", "web.service"}, {"LoadState", "masked"}, {"ActiveState", "inactive"}},
       .packagedBelow = true,
       .kind = RemoveKind::Uncovered,
       .calls = {"systemctl <daemon-reload>"}},
  };
  for (const EntryCase& c : cases) expectEntryJudged(c);
  // Removing the entry takes away the link and must leave the file it pointed to unchanged.
  EXPECT_EQ(readFile(vendor / "web-systemd.service"), "unit\n");
}

}  // namespace
}  // namespace unit
