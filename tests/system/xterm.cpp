// The tool in a real terminal emulator: xterm on a virtual X display (Xvfb), the tool running
// inside the system tests' container, driven by real mouse clicks and key presses (xdotool's,
// through the X server's XTEST) on the cells where the buttons are. A service is created
// through the form and deleted through the dialog; systemd in the container says whether it
// happened. A screenshot of each step is kept in TOLVANE_XTERM_SCREENSHOTS for a person to look
// at.
//
// What xterm received is read too: xterm logs every byte the tool wrote to its standard output,
// which is a pseudo-terminal that the end-to-end harness reads through libvterm. That mirror of
// the screen says when the tool has drawn a step, switched the mouse reports on, or opened a
// dialog, and where a button lies.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "container.h"
#include "harness.h"
#include "main_screen.h"

namespace systemtest {
namespace {

using e2e::Pos;
using e2e::TerminalSession;
using Clock = std::chrono::steady_clock;

constexpr int rows = 35;
constexpr int cols = 120;
constexpr int border = 8;  // xterm's inner border, in pixels
const std::string unitDir = "/etc/systemd/system/";

/// What a program run here printed and how it ended (runHere passes on this process's
/// environment, DISPLAY included).
using Ran = RunResult;

/// A virtual X display: Xvfb on the first free display number, which it picks itself
/// (-displayfd). Ended with the object.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(fds[1], 3);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // Xvfb writes the number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && number.find('\n') == std::string::npos && Clock::now() < deadline) {
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      number += c;
    }
    close(fds[0]);
    if (number.find('\n') != std::string::npos) name_ = ":" + number.substr(0, number.find('\n'));
  }
  ~VirtualDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  /// ":N", or empty when Xvfb did not start.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class InXterm : public ContainerTest {
 protected:
  void SetUp() override {
    ContainerTest::SetUp();
    if (IsSkipped()) return;
    display_ = std::make_unique<VirtualDisplay>();
    ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display_->name().c_str(), 1);
    shots_ = TOLVANE_XTERM_SCREENSHOTS;
    std::filesystem::remove_all(shots_);
    std::filesystem::create_directories(shots_);
  }

  void TearDown() override {
    xterm_.reset();
    display_.reset();
    ContainerTest::TearDown();
  }

  /// xterm with the tool inside the container. Its log of what the tool wrote goes to its
  /// standard output, the harness's pseudo-terminal, left without output processing so that
  /// the bytes arrive as xterm got them.
  void startXterm() {
    const std::string tool = std::string("nsenter -t ") + std::to_string(containerLeader()) +
                             " -a env -i TERM=xterm-256color LANG=C.UTF-8 COLORTERM=truecolor "
                             "PATH=/usr/sbin:/usr/bin:/sbin:/bin " +
                             e2e::tolvaneBinary();
    e2e::SpawnOptions o;
    // The cell is as wide as a Latin letter of DejaVu Sans Mono; the wide (Chinese) characters
    // come from Noto Sans Mono CJK, two cells each.
    o.argv = {"/bin/sh", "-c",
              "stty -opost -echo && exec xterm -u8 -tn xterm-256color -fa 'DejaVu Sans Mono' "
              "-fd 'Noto Sans Mono CJK SC' -fs 12 -b " +
                  std::to_string(border) + " -geometry " + std::to_string(cols) + "x" +
                  std::to_string(rows) + "+0+0 -bg black -fg '#d0d0d0' -l -lf - -e " + tool};
    o.env = {"DISPLAY=" + display_->name(), "LANG=C.UTF-8", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
             "HOME=/root"};
    o.rows = rows;
    o.cols = cols;
    o.workingDirectory = "/";
    xterm_ = std::make_unique<TerminalSession>(o);

    // xterm names its window's process; --sync waits for the window to be there.
    const Ran search = runHere(
        {"timeout", "30", "xdotool", "search", "--sync", "--pid", std::to_string(xterm_->pid())});
    std::istringstream ids(search.output);
    ASSERT_TRUE(ids >> window_) << "no xterm window: " << search.output;
    const Ran geometry = runHere({"xdotool", "getwindowgeometry", "--shell", window_});
    int width = 0, height = 0;
    std::istringstream lines(geometry.output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
      if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
    }
    cellWidth_ = (width - 2 * border) / cols;
    cellHeight_ = (height - 2 * border) / rows;
    ASSERT_GT(cellWidth_, 0) << geometry.output;
    ASSERT_GT(cellHeight_, 0) << geometry.output;
  }

  /// A real left click in the middle of a cell (0-based). Clicks closer together than a double
  /// click are spread apart, as the harness does, so that each is a single click.
  void click(Pos p) {
    const auto since = Clock::now() - lastClick_;
    if (since < std::chrono::milliseconds(650)) {
      xterm_->settle(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::milliseconds(650) - since));
    }
    const Ran r =
        runHere({"xdotool", "mousemove", "--window", window_,
                 std::to_string(border + p.col * cellWidth_ + cellWidth_ / 2),
                 std::to_string(border + p.row * cellHeight_ + cellHeight_ / 2), "click", "1"});
    lastClick_ = Clock::now();
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }

  /// Clicks the first cell of `text` as the screen shows it.
  void clickText(const std::string& text) {
    const std::optional<Pos> at = xterm_->find(text);
    ASSERT_TRUE(at.has_value()) << text << " not on the screen:\n" << xterm_->dump();
    click(*at);
  }

  /// Key presses to the window under the pointer (xterm takes no synthetic events).
  void type(const std::string& text) {
    const Ran r = runHere({"xdotool", "type", "--delay", "20", text});
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
  void key(const std::string& name) {
    const Ran r = runHere({"xdotool", "key", name});
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }

  /// Keeps a screenshot of the window as NAME.png, once xterm has painted what it received:
  /// when two captures in a row are the same.
  void snap(const std::string& name) {
    const std::string file = shots_ + "/" + name + ".png";
    const std::string next = shots_ + "/.next.png";
    std::string last;
    for (int attempt = 0; attempt < 40; ++attempt) {
      const Ran r = runHere({"import", "-window", window_, next});
      ASSERT_EQ(r.exitCode, 0) << r.output;
      std::ifstream in(next, std::ios::binary);
      std::string picture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!last.empty() && picture == last) break;
      last = std::move(picture);
      xterm_->pump();
    }
    std::filesystem::rename(next, file);
  }

  std::unique_ptr<VirtualDisplay> display_;
  std::unique_ptr<TerminalSession> xterm_;
  std::string window_;
  std::string shots_;
  int cellWidth_ = 0;
  int cellHeight_ = 0;
  Clock::time_point lastClick_{};
};

TEST_F(InXterm, ClicksCreateAServiceThroughTheFormAndDeleteItThroughTheDialog) {
  const std::string name = "tolvane-xterm-demo";
  const std::string unit = name + ".service";
  const std::string description = "from xterm";
  cleanUpAfterwards(unit);
  ASSERT_NO_FATAL_FAILURE(startXterm());
  TerminalSession& t = *xterm_;

  // Until the tool has switched the mouse reports on, xterm would take a click itself.
  ASSERT_TRUE(t.waitFor([&] { return t.contains(e2e::listTitle) && t.mouseMode() != 0; },
                        "the main screen with mouse reports on", std::chrono::seconds(60)));
  ASSERT_TRUE(e2e::waitForDetails(t, "Loaded:"));
  snap("1-main");

  // The form: the first field has the focus; Tab moves on, Ctrl-U clears the description.
  // What is typed is ASCII: xdotool types other characters by remapping a key for a moment,
  // and xterm may look the key up after the mapping has changed again (a dropped character).
  // The description fits its field (20 cells), which would otherwise scroll.
  click(e2e::MainLayout(t).buttonCentre(0));
  ASSERT_TRUE(t.waitForText(" 新建服务 "));
  type(name);
  ASSERT_TRUE(t.waitForText(name));
  key("Tab");
  key("ctrl+u");
  type(description);
  ASSERT_TRUE(t.waitForText(description));
  key("Tab");
  type("/bin/sleep infinity");
  ASSERT_TRUE(t.waitForText("/bin/sleep infinity"));
  snap("2-form-filled");
  clickText("提交创建");
  ASSERT_TRUE(t.waitForNoText(" 新建服务 "));
  ASSERT_TRUE(t.waitFor([&] { return listShows(t, unit); }, unit + " listed"));
  ASSERT_TRUE(waitForOutput("systemctl is-active " + unit, "active\n"));
  EXPECT_EQ(runInContainer({"systemctl", "is-enabled", unit}).output, "enabled\n");
  EXPECT_EQ(
      trimmed(
          runInContainer({"systemctl", "show", "--property=Description", "--value", unit}).output),
      description);
  snap("3-created");

  // Selected with a click: its status is shown.
  clickText(unit);
  ASSERT_TRUE(e2e::waitForDetails(t, unit + " - " + description));
  snap("4-selected");

  click(e2e::MainLayout(t).buttonCentre(1));
  ASSERT_TRUE(t.waitForText("确定删除"));
  snap("5-confirm-delete");
  clickText("确定删除");
  ASSERT_TRUE(t.waitFor([&] { return !listShows(t, unit); }, unit + " gone from the list"));
  ASSERT_TRUE(waitForOutput("test -e " + unitDir + unit + "; echo $?", "1\n"));
  EXPECT_EQ(runInContainer({"systemctl", "is-active", unit}).output, "inactive\n");
  EXPECT_NE(runInContainer({"test", "-L", unitDir + "multi-user.target.wants/" + unit}).exitCode,
            0);
  snap("6-deleted");

  // Ctrl-C quits; xterm ends with the tool.
  key("ctrl+c");
  ASSERT_TRUE(t.waitForExit());
  EXPECT_FALSE(t.altScreen());
  EXPECT_EQ(t.mouseMode(), 0);
}

}  // namespace
}  // namespace systemtest
