// The harness itself, checked against small shell programs whose output is known exactly.

#include "harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace e2e {
namespace {

// The environment holds these three variables and nothing else, so a script sees nothing of the
// test's own environment. Callers change streams, user or size on the returned options before they
// start a session.
SpawnOptions shell(const std::string& script) {
  SpawnOptions o;
  o.argv = {"/bin/sh", "-c", script};
  o.env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "TERM=xterm-256color"};
  return o;
}

TEST(Harness, ReadsPaletteRgbColoursAndAttributesPerCell) {
  // The first sequence gives palette 1 on 7. The second mixes 24-bit 0;100;0, stored as 0x006400,
  // with palette index 15. The leading 0 before C and D drops everything set earlier, which is why
  // both expect default colours.
  TerminalSession t(
      shell("printf '\\033[31;47mA\\033[38;2;0;100;0;48;5;15mB\\033[0;1;7mC\\033[0;4mD\\033[0mE'"));
  ASSERT_TRUE(t.waitForExit());
  ASSERT_TRUE(t.waitForText("ABCDE"));

  struct Case {
    int col;
    std::string text;
    Color fg, bg;
    bool bold, reverse, underline;
  } cases[] = {
      {0, "A", Color::palette(1), Color::palette(7), false, false, false},
      {1, "B", Color::fromRgb(0x006400), Color::palette(15), false, false, false},
      {2, "C", Color::defaultColor(), Color::defaultColor(), true, true, false},
      {3, "D", Color::defaultColor(), Color::defaultColor(), false, false, true},
      {4, "E", Color::defaultColor(), Color::defaultColor(), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.col));
    Cell cell = t.cell(0, c.col);
    EXPECT_EQ(cell.text, c.text);
    // These are the stored colours, before reverse video is applied, so C still expects the
    // defaults although it is reversed.
    EXPECT_EQ(cell.fg, c.fg);
    EXPECT_EQ(cell.bg, c.bg);
    EXPECT_EQ(cell.bold, c.bold);
    EXPECT_EQ(cell.reverse, c.reverse);
    EXPECT_EQ(cell.underline, c.underline);
  }
}

TEST(Harness, ReverseVideoSwapsTheShownColours) {
  // Stored as 7 on 0 with the reverse flag, so the shown pair is 0 on 7.
  TerminalSession t(shell("printf '\\033[37;40;7mR\\033[0m'"));
  ASSERT_TRUE(t.waitForText("R"));
  Cell c = t.cell(0, 0);
  EXPECT_EQ(c.shownFg(), Color::palette(0));
  EXPECT_EQ(c.shownBg(), Color::palette(7));
}

TEST(Harness, CountsADoubleWidthCharacterOnceAndMapsItsColumns) {
  // The cells come out as 中 in columns 0-1, a in 2, 文 in 3-4 and 字 in 5-6. The line feed and
  // cursor move at the end must leave row 0 untouched.
  TerminalSession t(shell("printf '中a\\033[31;42m文\\033[0m字\\n\\033[2;3H'"));
  ASSERT_TRUE(t.waitForExit());
  ASSERT_TRUE(t.waitForText("中a文字"));
  EXPECT_EQ(t.cell(0, 0).width, 2);
  EXPECT_EQ(t.cell(0, 1).width, 0);
  EXPECT_EQ(t.cell(0, 1).text, "");
  // Both halves of a wide character show its colours.
  EXPECT_EQ(t.cell(0, 4).width, 0);
  EXPECT_EQ(t.cell(0, 4).fg, Color::palette(1));
  EXPECT_EQ(t.cell(0, 4).bg, Color::palette(2));
  EXPECT_EQ(t.cell(0, 6).bg, Color::defaultColor());
  // Positions are cell columns, not byte offsets: the a is byte 3 of the row but column 2.
  EXPECT_EQ(t.find("a"), (Pos{0, 2}));
  EXPECT_EQ(t.find("文字"), (Pos{0, 3}));
  EXPECT_EQ(t.text(0, 2, 3), "a文");
  // A rectangle that starts on the right half of a wide character does not show it.
  EXPECT_EQ(t.text(0, 1, 2), "a");
  // The text takes 7 cells, and the other 73 are one-byte blanks. In bytes that is 10 + 73 = 83.
  EXPECT_EQ(t.rowText(0).size(), std::string("中a文字").size() + 80 - 7);
}

TEST(Harness, TracksAlternateScreenCursorAndMouseModesAndTheExitStatus) {
  TerminalSession t(
      shell("printf 'main'; printf '\\033[?1049h\\033[?25l\\033[?1002h\\033[?1006halt'; read x; "
            "printf '\\033[?1002l\\033[?1006l\\033[?25h\\033[?1049l'; exit 3"));
  // The text "alt" is printed after the mode sequences, so once it shows, the cursor and mouse
  // modes checked below have been handled too.
  ASSERT_TRUE(t.waitFor([&] { return t.altScreen() && t.contains("alt"); }, "alternate screen"));
  EXPECT_FALSE(t.cursorVisible());
  EXPECT_NE(t.mouseMode(), 0);
  EXPECT_FALSE(t.contains("main"));
  // The script sits in read until a line ends; only then does it undo the modes and exit.
  t.send("\r");
  ASSERT_TRUE(t.waitForExit());
  EXPECT_EQ(t.exitCode(), 3);
  EXPECT_FALSE(t.altScreen());
  EXPECT_TRUE(t.everAltScreen());
  EXPECT_TRUE(t.cursorVisible());
  EXPECT_EQ(t.mouseMode(), 0);
  EXPECT_TRUE(t.contains("main"));
}

TEST(Harness, SendsKeysAndSgrMouseReports) {
  TerminalSession t(shell("cat -v"));
  t.send("typed\r");
  // Row 0 holds the terminal's own echo of the typed line. Row 1 is the copy cat writes, so
  // waiting for it shows that cat is reading.
  ASSERT_TRUE(t.waitFor([&] { return t.rowText(1).starts_with("typed"); }, "cat echoes"));
  t.click(1, 2);
  t.send("\r");
  // SGR reports count from 1 and put the column first, so row 1, column 2 becomes 3;2. The final M
  // is the press and m the release.
  ASSERT_TRUE(t.waitForText("^[[<0;3;2M^[[<0;3;2m"));
  // At the start of a line this byte means end of file, which lets cat finish with status 0.
  t.send("\x04");
  ASSERT_TRUE(t.waitForExit());
  EXPECT_EQ(t.exitCode(), 0);
}

TEST(Harness, EncodesKeysInTheTerminalsCurrentCursorKeyMode) {
  // The first cat reads in normal mode. Its end lets printf switch on application cursor keys for
  // the second one.
  TerminalSession t(shell("cat -v; printf '\\033[?1h'; cat -v"));
  t.key(Key::Down);
  t.key(Key::Backtab);
  t.key(Key::Enter);
  ASSERT_TRUE(t.waitForText("^[[B^[[Z"));
  t.ctrl('d');
  // The mode switch leaves nothing to see on the screen, so the raw output is searched. A key sent
  // before it arrived would still be encoded as ESC [ B.
  ASSERT_TRUE(t.waitFor([&] { return t.terminalOutput().find("\x1b[?1h") != std::string::npos; },
                        "application cursor keys switched on"));
  t.key(Key::Down);
  t.key(Key::Enter);
  ASSERT_TRUE(t.waitForText("^[OB"));
}

TEST(Harness, CapturesStreamsSeparatelyAndKeepsTheControllingTerminal) {
  SpawnOptions o = shell("echo out; echo err >&2; echo tty > /dev/tty; exit 4");
  o.stdoutTo = Stream::Pipe;
  o.stderrTo = Stream::Pipe;
  TerminalSession t(o);
  ASSERT_TRUE(t.waitForExit());
  EXPECT_EQ(t.exitCode(), 4);
  // A pipe bypasses the terminal's output processing, so the line feed arrives without a carriage
  // return.
  EXPECT_EQ(t.capturedStdout(), "out\n");
  EXPECT_EQ(t.capturedStderr(), "err\n");
  EXPECT_TRUE(t.contains("tty"));
  EXPECT_FALSE(t.contains("out"));
}

TEST(Harness, RunsAsAnotherUser) {
  SpawnOptions o = shell("id -u; id -g; id -G");
  // Only the user is set, yet the group is expected to follow it. A single number from id -G shows
  // that no supplementary group is left.
  o.uid = 65534;
  o.stdoutTo = Stream::Pipe;
  TerminalSession t(o);
  ASSERT_TRUE(t.waitForExit());
  EXPECT_EQ(t.capturedStdout(), "65534\n65534\n65534\n");
}

TEST(Harness, BindsAFolderOverAPathOnlyForTheChild) {
  // mkdtemp writes the final name into this array, so it can't be a string literal.
  char dirTemplate[] = "/tmp/tolvane-harness-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  std::string dir = dirTemplate;
  std::ofstream(dir + "/only-in-sandbox.service") << "x";

  SpawnOptions o = shell("ls /etc/systemd/system");
  o.bindSource = dir;
  o.bindTarget = "/etc/systemd/system";
  o.stdoutTo = Stream::Pipe;
  {
    TerminalSession t(o);
    ASSERT_TRUE(t.waitForExit());
    EXPECT_EQ(t.capturedStdout(), "only-in-sandbox.service\n");
  }
  struct stat st {};
  // This looks from the test's own mount namespace, where the bind mount must not appear.
  EXPECT_NE(stat("/etc/systemd/system/only-in-sandbox.service", &st), 0);
  std::remove((dir + "/only-in-sandbox.service").c_str());
  rmdir(dir.c_str());
}

TEST(Harness, RefusesToStartWhenTheBindTargetIsMissing) {
  SpawnOptions o = shell("true");
  o.bindSource = "/tmp";
  o.bindTarget = "/nonexistent-target-of-the-harness";
  EXPECT_THROW(TerminalSession{o}, std::runtime_error);
}

TEST(Harness, ReadsTheTerminalSettingsAProgramLeavesBehind) {
  // The test keeps the slave side open, so the settings can still be read after stty and the shell
  // have ended.
  TerminalSession t(shell("stty raw -echo"));
  ASSERT_TRUE(t.waitForExit());
  EXPECT_EQ(t.exitCode(), 0);
  EXPECT_TRUE(t.initialSettings().c_lflag & ECHO);
  EXPECT_FALSE(t.terminalSettings().c_lflag & ECHO);
  EXPECT_FALSE(t.terminalSettings().c_lflag & ICANON);
}

TEST(Harness, WaitingFailsWithAScreenDumpWhenTheProgramEnds) {
  TerminalSession t(shell("echo shown; exit 1"));
  // The shell ends without printing the text, so the wait has to fail, and its message must hold
  // both the exit status and the numbered screen rows.
  auto result = t.waitForText("never shown");
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("exit status 1"), std::string::npos)
      << result.message();
  EXPECT_NE(std::string(result.message()).find(" 0|shown"), std::string::npos) << result.message();
}

// Gone, or a zombie waiting for its new parent to reap it.
bool processEnded(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The name in parentheses may itself contain blanks or parentheses, so the last one is searched
  // for. In "123 (sleep) Z 1" it is at 10 and the state letter at 12.
  auto close = line.rfind(')');
  return close != std::string::npos && line.substr(close + 2, 1) == "Z";
}

TEST(Harness, EndingASessionEndsWhatTheProgramStarted) {
  std::string sleeper;
  {
    // The ignored hangup is inherited by sleep, so the terminal's closing alone doesn't end it;
    // the kill of the process group has to.
    SpawnOptions o = shell("trap '' HUP; sleep 300 & echo $!; wait");
    o.stdoutTo = Stream::Pipe;
    TerminalSession t(o);
    // Waiting for the line feed makes sure the whole number has arrived.
    ASSERT_TRUE(t.waitFor([&] { return t.capturedStdout().find('\n') != std::string::npos; },
                          "the background pid"));
    sleeper = t.capturedStdout().substr(0, t.capturedStdout().find('\n'));
    ASSERT_FALSE(processEnded(sleeper));
  }
  TerminalSession waiter(shell("true"));
  EXPECT_TRUE(waiter.waitFor([&] { return processEnded(sleeper); }, "sleep " + sleeper + " ended"));
}

TEST(Harness, TheScreenSizeIsTheTerminalSize) {
  SpawnOptions o = shell("stty size");
  o.rows = 30;
  o.cols = 100;
  TerminalSession t(o);
  ASSERT_TRUE(t.waitForText("30 100"));
}

TEST(Harness, AResizeSignalsTheProgramAndGrowsTheScreen) {
  // A trapped signal ends the shell's wait at once.
  TerminalSession t(
      shell("trap 'stty size; tput cup 34 110; printf corner; kill $!; exit 0' WINCH; "
            "sleep 1000 & echo ready; wait"));
  // The trap is set before this text is printed. A resize sent earlier could arrive while SIGWINCH
  // is still ignored by default.
  ASSERT_TRUE(t.waitForText("ready"));
  t.resize(35, 120);
  EXPECT_EQ(t.rows(), 35);
  EXPECT_EQ(t.cols(), 120);
  ASSERT_TRUE(t.waitForText("35 120"));
  ASSERT_TRUE(t.waitForText("corner"));
  // tput counts from 0, and this position exists only on the enlarged screen, not on the first 24
  // by 80 one.
  EXPECT_EQ(t.find("corner"), (Pos{34, 110}));
}

}  // namespace
}  // namespace e2e
