#include "unit/drop_in_settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace unit {
namespace {

using Problem = DropInRefusal::Problem;

std::string describe(const DropInReading& reading) {
  std::string text;
  for (const DropInLine& s : reading.settings) {
    text += std::to_string(s.line) + " [" + s.section + "] <" + s.key + "> = <" + s.value + ">\n";
  }
  if (reading.badLine) text += "bad line " + std::to_string(*reading.badLine) + "\n";
  return text;
}

// The reading of systemd's config parser (conf-parser.c): what each line of a drop-in sets.
TEST(ReadDropIn, ReadsSectionsCommentsBlanksAndContinuationsAsSystemdDoes) {
  const struct {
    std::string text;
    std::vector<DropInLine> settings;
  } cases[] = {
      {.text = "[Service]\nMemoryMax=1G\n", .settings = {{"Service", "MemoryMax", "1G", 2}}},
      {.text = "  [Service]  \n\t MemoryMax \t=\t 1G  \n",
       .settings = {{"Service", "MemoryMax", "1G", 2}}},
      // Comments, also indented; a comment in a section sets nothing.
      {.text = "# a\n; b\n[Service]\n  # MemoryMax=1\n\t;User=x\nCPUWeight=5",
       .settings = {{"Service", "CPUWeight", "5", 6}}},
      // The backslash reads as a blank, the next line follows with its own blanks.
      {.text = "[Service]\nExecStart=/bin/sh \\\n  -c true\n",
       .settings = {{"Service", "ExecStart", "/bin/sh    -c true", 3}}},
      // A comment between the lines of a continuation is left out of it.
      {.text = "[Service]\nExecStart=/bin/echo a\\\n# comment\nb\n",
       .settings = {{"Service", "ExecStart", "/bin/echo a b", 4}}},
      // An escaped backslash does not continue the line.
      {.text = "[Service]\nEnvironment=X=a\\\\\nUser=nobody\n",
       .settings = {{"Service", "Environment", "X=a\\\\", 2}, {"Service", "User", "nobody", 3}}},
      // A continuation at the end of the file counts.
      {.text = "[Service]\nUser=nobody\\", .settings = {{"Service", "User", "nobody", 3}}},
      // Before the first section, systemd ignores the line.
      {.text = "User=nobody\nnot a setting\n[Service]\nCPUWeight=5\n",
       .settings = {{"Service", "CPUWeight", "5", 4}}},
      {.text = "\xEF\xBB\xBF[Service]\nCPUWeight=5\n",
       .settings = {{"Service", "CPUWeight", "5", 2}}},
      // As systemd 252, 257 and 262 read them (TasksMax=9 applies; the continued values are
      // invalid, and neither User= nor CPUWeight= applies): a mark after a comment line opens
      // the first line that is not one; a comment inside a continuation is left out of it.
      {.text = "#x\n\xEF\xBB\xBF[Service]\nTasksMax=9\n",
       .settings = {{"Service", "TasksMax", "9", 3}}},
      {.text = "[Service]\nTasksMax=7\\\n  ; User=nobody\nCPUWeight=33\n",
       .settings = {{"Service", "TasksMax", "7 CPUWeight=33", 4}}},
      // The first "=" ends the key.
      {.text = "[Service]\nEnvironment = A=B\nMemoryMax=\n",
       .settings = {{"Service", "Environment", "A=B", 2}, {"Service", "MemoryMax", "", 3}}},
      {.text = "[Unit]\nDescription=x\n[Service]\nUser=y\n[]\nA=b\n",
       .settings = {{"Unit", "Description", "x", 2},
                    {"Service", "User", "y", 4},
                    {"", "A", "b", 6}}},
      {.text = "", .settings = {}},
  };
  for (const auto& c : cases) {
    const DropInReading expected{c.settings, std::nullopt};
    EXPECT_EQ(describe(readDropIn(c.text)), describe(expected)) << c.text;
  }
}

// What systemd rejects makes the whole file rejected; so do the line ends it has besides "\n".
TEST(ReadDropIn, ALineSystemdRejectsOrThisReadingDoesNotImitateRejectsTheFile) {
  const struct {
    std::string text;
    unsigned badLine;
  } cases[] = {
      {.text = "[Service\nUser=x\n", .badLine = 1},
      {.text = "[\n", .badLine = 1},
      {.text = "[Ser\"vice]\n", .badLine = 1},
      {.text = "[Ser\\vice]\n", .badLine = 1},
      {.text = "[Service]\nCPUWeight=5\nUser\n", .badLine = 3},
      {.text = "[Service]\n = x\n", .badLine = 2},
      {.text = "[Service]\nUser=\xFF\n", .badLine = 2},
      {.text = "[Service]\r\nUser=x\n", .badLine = 1},
      {.text = "[Service]\nUser=x\ry\n", .badLine = 2},
      {.text = std::string("[Service]\nUser=x\0y\n", 19), .badLine = 2},
      {.text = "[Service]\nUser\\", .badLine = 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readDropIn(c.text).badLine, std::optional<unsigned>(c.badLine)) << c.text;
  }
}

TEST(IsAllowedDropInSetting, OnlyResourceControlOfTheServiceSection) {
  const struct {
    std::string section;
    std::string key;
    bool allowed;
  } cases[] = {
      {.section = "Service", .key = "CPUWeight", .allowed = true},
      {.section = "Service", .key = "CPUQuota", .allowed = true},
      {.section = "Service", .key = "MemoryMax", .allowed = true},
      {.section = "Service", .key = "MemoryHigh", .allowed = true},
      {.section = "Service", .key = "TasksMax", .allowed = true},
      {.section = "Service", .key = "IOWeight", .allowed = true},
      {.section = "Service", .key = "IOReadBandwidthMax", .allowed = true},
      {.section = "Service", .key = "TimeoutStopFailureMode", .allowed = true},
      // systemd's keys are case-sensitive: this one it ignores, and it is not on the list.
      {.section = "Service", .key = "memorymax", .allowed = false},
      {.section = "Unit", .key = "MemoryMax", .allowed = false},
      {.section = "Install", .key = "WantedBy", .allowed = false},
      {.section = "Service", .key = "ExecStart", .allowed = false},
      {.section = "Service", .key = "User", .allowed = false},
      {.section = "Service", .key = "RemainAfterExit", .allowed = false},
      {.section = "Service", .key = "BindReadOnlyPaths", .allowed = false},
      {.section = "Service", .key = "Environment", .allowed = false},
      {.section = "Service", .key = "IPAddressDeny", .allowed = false},
      {.section = "Service", .key = "DeviceAllow", .allowed = false},
      {.section = "Service", .key = "Slice", .allowed = false},
      {.section = "Service", .key = "MemoryLimit", .allowed = false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAllowedDropInSetting(c.section, c.key), c.allowed)
        << "[" << c.section << "] " << c.key;
  }
}

// What `systemctl set-property web.service MemoryMax=100M CPUWeight=50` writes (one file each,
// on systemd 252, 257 and 262 alike), and what Fedora applies to every service.
TEST(JudgeDropInText, TheFilesOfSetPropertyAndOfTheDistributionsPass) {
  const std::string setProperty =
      "# This is a drop-in unit file extension, created via \"systemctl set-property\"\n"
      "# or an equivalent operation. Do not edit.\n"
      "[Service]\n"
      "MemoryMax=104857600\n";
  const std::string timeoutAbort =
      "# This file is part of the systemd package.\n"
      "#\n"
      "# To facilitate debugging when a service fails to stop cleanly,\n"
      "# TimeoutStopFailureMode=abort is set to \"crash\" services that fail to stop in\n"
      "# the time allotted.\n"
      "\n"
      "[Service]\n"
      "TimeoutStopFailureMode=abort\n";
  EXPECT_EQ(
      judgeDropInText("/etc/systemd/system.control/web.service.d/50-MemoryMax.conf", setProperty),
      std::nullopt);
  EXPECT_EQ(
      judgeDropInText("/usr/lib/systemd/system/service.d/10-timeout-abort.conf", timeoutAbort),
      std::nullopt);
  EXPECT_EQ(judgeDropInText("/etc/x.conf", "[Service]\nCPUWeight=50\nMemoryMax=\nTasksMax=9\n"),
            std::nullopt);
}

TEST(JudgeDropInText, TheFirstSettingOffTheListRefusesNamingItsSection) {
  const std::string file = "/etc/systemd/system/web.service.d/x.conf";
  const struct {
    std::string text;
    DropInRefusal refusal;
  } cases[] = {
      // systemctl show joins the arguments with blanks: the same text as "sleep 2138" and
      // "&" apart, but other arguments.
      {.text = "[Service]\nExecStart=\nExecStart=/bin/sh -c \"sleep 2138 & exec sleep 2139\"\n",
       .refusal = {file, Problem::NotAllowed, "Service", "ExecStart", 2}},
      {.text = "[Service]\nCPUWeight=5\nBindReadOnlyPaths=/opt/fake:/bin/sleep\n",
       .refusal = {file, Problem::NotAllowed, "Service", "BindReadOnlyPaths", 3}},
      {.text = "[Service]\nRemainAfterExit=yes\n",
       .refusal = {file, Problem::NotAllowed, "Service", "RemainAfterExit", 2}},
      {.text = "[Unit]\nMemoryMax=1G\n",
       .refusal = {file, Problem::NotAllowed, "Unit", "MemoryMax", 2}},
      {.text = "[Service]\nMemoryMax=1G\n[Install]\nWantedBy=x.target\n",
       .refusal = {file, Problem::NotAllowed, "Install", "WantedBy", 4}},
      // The key as systemd reads it, continued over two lines.
      {.text = "[Service]\nMemoryMax=1G\\\nUser=nobody\nUs\\\ner=nobody\n",
       .refusal = {file, Problem::NotAllowed, "Service", "Us er", 5}},
      // A file systemd cannot parse refuses, whatever it sets before.
      {.text = "[Service]\nUser=nobody\n[Service\n",
       .refusal = {file, Problem::Unparsable, "", "", 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judgeDropInText(file, c.text), std::optional<DropInRefusal>(c.refusal)) << c.text;
  }
}

TEST(JudgeDropIns, TheFirstFileThatRefusesOrCannotBeRead) {
  const std::map<std::string, std::string> files = {
      {"/a.conf", "[Service]\nMemoryMax=1G\n"},
      {"/b.conf", "[Service]\nUser=nobody\n"},
      {"/c.conf", "[Service]\nRemainAfterExit=yes\n"},
  };
  const auto read = [&files](const std::string& path) -> std::optional<std::string> {
    const auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  };
  const struct {
    std::vector<std::string> dropIns;
    std::optional<DropInRefusal> refusal;
  } cases[] = {
      {.dropIns = {}, .refusal = std::nullopt},
      {.dropIns = {"/a.conf"}, .refusal = std::nullopt},
      {.dropIns = {"/a.conf", "/c.conf", "/b.conf"},
       .refusal = DropInRefusal{"/c.conf", Problem::NotAllowed, "Service", "RemainAfterExit", 2}},
      {.dropIns = {"/a.conf", "/gone.conf", "/b.conf"},
       .refusal = DropInRefusal{"/gone.conf", Problem::Unreadable}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judgeDropIns(c.dropIns, read), c.refusal) << c.dropIns.size();
  }
}

}  // namespace
}  // namespace unit
