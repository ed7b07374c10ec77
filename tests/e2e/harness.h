#pragma once

// Runs a program in a new pseudo-terminal and reads its screen through libvterm, so that tests
// see what a user's terminal would show: text, colours, attributes, the alternate screen, the
// cursor and the terminal modes the program leaves behind.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

/// A colour as the terminal stored it: the default colour, a palette index, or 24-bit RGB.
struct Color {
  enum class Kind : uint8_t { Default, Palette, Rgb };
  Kind kind = Kind::Default;
  uint8_t index = 0;  // Palette only
  uint32_t rgb = 0;   // Rgb only, 0xRRGGBB

  static Color palette(uint8_t i) { return {Kind::Palette, i, 0}; }
  static Color fromRgb(uint32_t v) { return {Kind::Rgb, 0, v}; }
  static Color defaultColor() { return {}; }
  bool operator==(const Color&) const = default;
  std::string toString() const;
};
void PrintTo(const Color& c, std::ostream* os);

/// One screen cell. A double-width character is reported on its left cell with width 2; its
/// right cell has width 0 and empty text.
struct Cell {
  std::string text;  // UTF-8, " " for an empty cell
  int width = 1;
  Color fg, bg;
  bool bold = false, underline = false, italic = false, blink = false, reverse = false,
       strike = false;
  /// The colours as the user sees them, reverse video applied.
  Color shownFg() const { return reverse ? bg : fg; }
  Color shownBg() const { return reverse ? fg : bg; }
};

/// A cell position, 0-based.
struct Pos {
  int row = 0;
  int col = 0;
  bool operator==(const Pos&) const = default;
};
void PrintTo(const Pos& p, std::ostream* os);

/// Keys sent the way the emulated terminal encodes them in its current modes (for example
/// Down is ESC [ B, or ESC O B while the program has switched on application cursor keys).
enum class Key {
  Up,
  Down,
  Left,
  Right,
  Enter,
  Tab,
  Backtab,
  Escape,
  Home,
  End,
  PageUp,
  PageDown,
  Backspace,
  Insert,
  Delete
};

/// Where one of the child's standard streams goes.
enum class Stream { Terminal, Pipe, Null };

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is a path, run without a PATH search
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  int rows = 24;
  int cols = 80;
  /// Run as this user (and group) instead of root; supplementary groups are dropped.
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  /// In a private mount namespace, bind this folder over the given path before the program
  /// starts; the start fails unless the folder is then visible at that path.
  std::string bindSource;
  std::string bindTarget;
  Stream stdinTo = Stream::Terminal;
  Stream stdoutTo = Stream::Terminal;
  Stream stderrTo = Stream::Terminal;
  /// Whether the child gets the terminal as its controlling terminal (so /dev/tty works).
  bool controllingTerminal = true;
  std::string workingDirectory;  // empty: unchanged
  /// Signals the program inherits as ignored, as some parents leave them.
  std::vector<int> ignoredSignals;
};

/// A running (or finished) program with its pseudo-terminal and the emulated screen.
/// Everything runs on the calling thread: output is read only inside the methods below.
class TerminalSession {
 public:
  /// Starts the program; throws std::runtime_error when the pseudo-terminal, the fork or the
  /// child's preparation (namespace, bind mount, user switch, exec) fails.
  explicit TerminalSession(SpawnOptions options);
  ~TerminalSession();  // kills a child that still runs, with its process group
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  int rows() const { return rows_; }
  int cols() const { return cols_; }

  // ---- screen
  /// The text of one row; a double-width character counts once, empty cells are blanks.
  std::string rowText(int row) const;
  /// The text of the cells [col, col+width) of one row; a double-width character whose left
  /// cell lies inside counts once.
  std::string text(int row, int col, int width) const;
  /// All rows, each followed by a line feed, trailing blanks of each row removed.
  std::string screenText() const;
  /// The first position (row-major) at which the text starts, as a cell position.
  std::optional<Pos> find(std::string_view needle) const;
  bool contains(std::string_view needle) const { return find(needle).has_value(); }
  Cell cell(int row, int col) const;
  bool altScreen() const { return altScreen_; }
  bool everAltScreen() const { return everAltScreen_; }
  bool cursorVisible() const { return cursorVisible_; }
  Pos cursor() const;
  /// The mouse reporting mode the program left switched on (0: none).
  int mouseMode() const { return mouseMode_; }
  /// A readable dump of the screen (text, plus modes) for failure messages.
  std::string dump() const;

  // ---- input
  void send(std::string_view bytes);
  void key(Key k);
  /// Ctrl plus a letter, e.g. ctrl('c').
  void ctrl(char letter) { send(std::string(1, static_cast<char>(letter & 0x1f))); }
  /// A left-button press and release on a cell (0-based), as SGR mouse reports. Clicks closer
  /// together than a double click are spread apart, so that each is a single click.
  void click(int row, int col);
  void click(Pos p) { click(p.row, p.col); }
  void press(int row, int col);
  void release(int row, int col);

  // ---- the window
  /// Gives the terminal a new size, as a window resized by its user: the program gets SIGWINCH
  /// and the emulated screen has the new size from now on.
  void resize(int rows, int cols);

  // ---- waiting
  /// Reads output until the predicate holds; fails with a dump when the child exits first or
  /// when the deadline passes.
  ::testing::AssertionResult waitFor(const std::function<bool()>& predicate, std::string_view what,
                                     std::chrono::milliseconds deadline = defaultDeadline);
  ::testing::AssertionResult waitForText(std::string_view needle,
                                         std::chrono::milliseconds deadline = defaultDeadline);
  ::testing::AssertionResult waitForNoText(std::string_view needle,
                                           std::chrono::milliseconds deadline = defaultDeadline);
  /// Waits until the child ended and all its output has been read.
  ::testing::AssertionResult waitForExit(std::chrono::milliseconds deadline = defaultDeadline);
  /// Waits until the program is stopped (as by SIGTSTP), reading its output meanwhile.
  ::testing::AssertionResult waitForStop(std::chrono::milliseconds deadline = defaultDeadline);
  /// Reads whatever output is there, waiting at most the given time for some to arrive.
  void pump(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  /// Keeps reading output for a while (for checking that something does NOT happen).
  void settle(std::chrono::milliseconds period);

  // ---- the child
  /// The program's process id (it stays the same after the exec).
  pid_t pid() const { return pid_; }
  /// Sends a signal to the program (not to its process group).
  void sendSignal(int sig);
  /// Sends a signal to the terminal's foreground process group (the job a shell started in
  /// it); false when there is none but the program's own.
  bool signalForegroundJob(int sig);
  /// The terminal's foreground process group, or -1 when it is the program's own or none.
  pid_t foregroundJob() const;
  /// Exit status when it ended normally.
  std::optional<int> exitCode() const;
  /// Signal number when a signal ended it.
  std::optional<int> termSignal() const;
  std::string exitDescription() const;
  const std::string& capturedStdout() const { return stdout_; }
  const std::string& capturedStderr() const { return stderr_; }
  /// Every byte the program wrote to the terminal.
  const std::string& terminalOutput() const { return output_; }
  /// The terminal's settings as they are now (the slave side stays open in the test).
  termios terminalSettings() const;
  /// The terminal's settings before the program started.
  const termios& initialSettings() const { return initialSettings_; }

  static constexpr std::chrono::milliseconds defaultDeadline{10000};

 private:
  struct VTermParts;
  void feed(const char* data, size_t len);
  void reap(bool block);
  void readPipe(int& fd, std::string& into);

  int rows_, cols_;
  int master_ = -1;
  int slave_ = -1;
  int stdoutPipe_ = -1;
  int stderrPipe_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  int waitStatus_ = 0;
  std::string stdout_, stderr_, output_;
  /// The first bytes of a UTF-8 sequence whose rest has not been read yet.
  std::string unfinishedUtf8_;
  termios initialSettings_{};
  std::unique_ptr<VTermParts> vt_;
  bool altScreen_ = false;
  bool everAltScreen_ = false;
  bool cursorVisible_ = true;
  int mouseMode_ = 0;
  std::chrono::steady_clock::time_point lastClick_{};

  friend struct VTermCallbacks;
};

}  // namespace e2e
