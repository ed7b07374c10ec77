#include "unit/child.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "unit_fixtures.h"

namespace unit {
namespace {

using fixtures::ScopedCwd;
using fixtures::TempDir;
using fixtures::writeFile;

TEST(LookPath, TakesTheFirstExecutableRegularFileAndRefusesRelativeFinds) {
  TempDir root;
  for (const char* folder : {"empty", "plain", "folder", "tool", "later"}) {
    std::filesystem::create_directory(root / folder);
  }
  writeFile(root / "plain/systemctl", "#!/bin/sh\n", 0644);  // no execute bit
  std::filesystem::create_directory(root / "folder/systemctl");
  writeFile(root / "tool/systemctl", "#!/bin/sh\n", 0755);
  writeFile(root / "later/systemctl", "#!/bin/sh\n", 0755);
  const ScopedCwd cwd(root.path());

  const std::string notFound = "exec: \"systemctl\": executable file not found in $PATH";
  const std::string relative =
      "exec: \"systemctl\": cannot run executable found relative to current directory";
  struct Case {
    std::string pathVariable;
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"", "", notFound},
      {root / "empty", "", notFound},
      {root / "plain" + ":" + (root / "folder"), "", notFound},
      {root / "plain:" + (root / "folder") + ":" + (root / "tool"), root / "tool/systemctl", ""},
      {root / "tool:" + (root / "later"), root / "tool/systemctl", ""},
      {root / "empty//:" + (root / "later/"), root / "later/systemctl", ""},
      {"tool", "", relative},
      {"./tool:" + (root / "later"), "", relative},
      {root / "empty:plain:tool", "", relative},
      {"empty:plain", "", notFound},
  };
  for (const Case& c : cases) {
    const Lookup found = lookPath("systemctl", c.pathVariable);
    EXPECT_EQ(found.path, c.path) << "PATH=" << c.pathVariable;
    EXPECT_EQ(found.error ? found.error->text : "", c.error) << "PATH=" << c.pathVariable;
  }
}

TEST(LookPath, EmptyEntryIsTheCurrentDirectoryAndIsRefused) {
  TempDir root;
  writeFile(root / "systemctl", "#!/bin/sh\n", 0755);
  const ScopedCwd cwd(root.path());
  const std::string relative =
      "exec: \"systemctl\": cannot run executable found relative to current directory";
  for (const char* pathVariable : {":", "/nonexistent:", ":/nonexistent", "/nonexistent::/x"}) {
    const Lookup found = lookPath("systemctl", pathVariable);
    ASSERT_TRUE(found.error) << "PATH=" << pathVariable;
    EXPECT_EQ(found.error->text, relative) << "PATH=" << pathVariable;
  }
}

}  // namespace
}  // namespace unit
