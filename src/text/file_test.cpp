/*
 * Runs the file helpers against real files, folders and links. Each test first builds its entries
 * in a temporary folder, then goes through a table of paths and expected results. The folder's
 * name differs on every run, so the tables build their paths from it.
 */
#include "text/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace text {
namespace {

/// A folder of its own for each test, removed with all it holds.
class Scratch {
 public:
  // mkdtemp writes the unique suffix over the six X in place, so it needs a writable string; path_
  // is set only once the folder exists.
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-text-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // With an error_code, remove_all reports a file system error there instead of throwing it out of
  // the destructor.
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the folder while the other object still uses it.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The temporary stream is closed at the end of the statement, so the content can be read back by
// the next one.
void write(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

TEST(File, SameFileThroughLinksAndNeverForWhatIsMissing) {
  const Scratch dir;
  std::filesystem::create_directory(dir / "lib");
  write(dir / "lib/a.service", "[Unit]\n");
  write(dir / "b.service", "[Unit]\n");
  std::filesystem::create_symlink(dir / "lib/a.service", dir / "link.service");
  // A relative target is resolved from the folder that holds the link, so this leads to lib beside
  // it.
  std::filesystem::create_symlink("lib", dir / "libs");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling.service");
  struct Case {
    std::string a, b;
    bool same;
  };
  // b.service has the same content as lib/a.service but is another file. "missing" equals itself
  // as text before anything is resolved; "./missing" differs as text, and realpath then fails for
  // both.
  const Case cases[] = {
      {.a = dir / "link.service", .b = dir / "lib/a.service", .same = true},
      {.a = dir / "libs/a.service", .b = dir / "lib/../lib/a.service", .same = true},
      {.a = dir / "b.service", .b = dir / "lib/a.service", .same = false},
      {.a = dir / "dangling.service", .b = dir / "gone", .same = false},
      {.a = dir / "missing", .b = dir / "missing", .same = true},  // the same text
      {.a = dir / "missing", .b = dir / "./missing", .same = false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSameFile(c.a, c.b), c.same) << c.a << " ~ " << c.b;
}

TEST(File, FolderEntriesSortedOrTheErrno) {
  const Scratch dir;
  std::filesystem::create_directory(dir / "some");
  for (const char* name : {"b.service", "a.service.d", ".hidden", "a.service"}) {
    write(dir / (std::string("some/") + name), "");
  }
  std::filesystem::create_directory(dir / "empty");
  write(dir / "file", "");
  struct Case {
    std::string folder;
    std::vector<std::string> names;
    int error;
  };
  // An empty folder and a missing one both give no names; only the error tells them apart.
  const Case cases[] = {
      {.folder = dir / "some",
       .names = {".hidden", "a.service", "a.service.d", "b.service"},
       .error = 0},
      {.folder = dir / "empty", .names = {}, .error = 0},
      {.folder = dir / "missing", .names = {}, .error = ENOENT},
      {.folder = dir / "file", .names = {}, .error = ENOTDIR},
  };
  for (const Case& c : cases) {
    const FolderEntries entries = readFolder(c.folder);
    EXPECT_EQ(entries.names, c.names) << c.folder;
    EXPECT_EQ(entries.error, c.error) << c.folder;
  }
}

TEST(File, SmallFileUpToTheLimit) {
  const Scratch dir;
  write(dir / "short", "Id=a\n");
  write(dir / "empty", "");
  // More than the 64 KiB readSmallFile starts with: its buffer has to double twice, to 128 and
  // then 256 KiB.
  write(dir / "long", std::string(200 * 1024, 'x'));
  write(dir / "longer", std::string(smallFileLimit + 5, 'y'));
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string path;
    std::optional<std::string> text;
  };
  // An empty file gives an empty text, not nothing. The folder can be opened for reading, so it is
  // the check for a regular file that refuses it.
  const Case cases[] = {
      {.path = dir / "short", .text = "Id=a\n"},
      {.path = dir / "empty", .text = ""},
      {.path = dir / "long", .text = std::string(200 * 1024, 'x')},
      {.path = dir / "longer", .text = std::nullopt},
      {.path = dir / "missing", .text = std::nullopt},
      {.path = dir / "folder", .text = std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(readSmallFile(c.path), c.text) << c.path;
}

}  // namespace
}  // namespace text
