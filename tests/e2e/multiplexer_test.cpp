// The tool inside real tmux and GNU screen sessions, read back with their own capture commands:
// the screen as the multiplexer understood the tool's bytes, keys and clicks passed through it,
// and the shell given back on quitting.

#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "main_screen.h"
#include "sandbox.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct Result {
  int status = -1;
  std::string output;
};

/// Runs a command (no shell words of its own: each argument is quoted), standard error with
/// standard output.
Result run(const std::vector<std::string>& argv) {
  std::string command;
  for (const auto& a : argv) command += quoted(a) + ' ';
  command += "2>&1";
  Result r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.output.append(buffer, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

/// The code points of UTF-8 text.
std::vector<char32_t> codePoints(const std::string& text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? b : b & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += length;
  }
  return out;
}

/// East Asian wide characters (the tool's Chinese labels) take two cells.
int cellsOf(char32_t cp) {
  const bool wide = (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
                    (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF00 && cp <= 0xFF60);
  return wide ? 2 : 1;
}

int cellsOf(const std::string& text) {
  int cells = 0;
  for (char32_t cp : codePoints(text)) cells += cellsOf(cp);
  return cells;
}

constexpr const char* prompt = "mux-shell$ ";

/// A script that runs the tool as the sandbox would in the pseudo-terminal harness: in a
/// private mount namespace with the unit folder bound over /etc/systemd/system, its environment
/// but the terminal's own TERM (what the multiplexer sets inside).
std::string writeToolScript(const Sandbox& sandbox) {
  const SpawnOptions o = sandbox.options();
  std::string command = "exec env -i TERM=\"$TERM\"";
  for (const auto& variable : o.env)
    if (!variable.starts_with("TERM=") && !variable.starts_with("COLORTERM="))
      command += ' ' + quoted(variable);
  for (const auto& a : o.argv) command += ' ' + quoted(a);
  const std::string inner = "mount --bind " + quoted(o.bindSource) + ' ' + quoted(o.bindTarget) +
                            " && cd " + quoted(o.workingDirectory) + " && " + command;
  const std::string path = sandbox.root() + "/run-tool";
  std::ofstream(path) << "#!/bin/sh\nexec unshare -m /bin/sh -c " << quoted(inner) << "\n";
  fs::permissions(path, fs::perms(0755));
  return path;
}

/// A multiplexer session of its own (private socket or folder), running a shell.
class Multiplexer {
 public:
  virtual ~Multiplexer() = default;
  /// The screen's text, one line per row.
  virtual std::vector<std::string> capture() = 0;
  /// Sends bytes as if typed.
  virtual void type(const std::string& bytes) = 0;
  /// A text as the capture shows it.
  virtual std::string captured(const std::string& text) const { return text; }
};

class Tmux : public Multiplexer {
 public:
  explicit Tmux(const std::string& folder) : socket_(folder + "/tmux.sock") {
    const std::string config = folder + "/tmux.conf";
    std::ofstream(config) << "set -g default-terminal tmux-256color\nset -g escape-time 0\n";
    const Result r = run({"tmux", "-S", socket_, "-f", config, "new-session", "-d", "-x", "100",
                          "-y", "30", "env", std::string("PS1=") + prompt, "/bin/sh"});
    if (r.status != 0) throw std::runtime_error("tmux did not start: " + r.output);
  }
  ~Tmux() override { run({"tmux", "-S", socket_, "kill-server"}); }

  std::vector<std::string> capture() override { return lines(pane("-p")); }
  /// The screen with its attributes as escape sequences.
  std::string captureStyled() { return pane("-p", "-e"); }
  void type(const std::string& bytes) override {
    run({"tmux", "-S", socket_, "send-keys", "-l", bytes});
  }

 private:
  std::string pane(const std::string& a, const std::string& b = "-J") {
    return run({"tmux", "-S", socket_, "capture-pane", a, b}).output;
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(text.substr(start, end - start));
    return out;
  }
  std::string socket_;
};

class Screen : public Multiplexer {
 public:
  explicit Screen(const std::string& folder)
      : folder_(folder + "/screen"), copy_(folder + "/hardcopy") {
    fs::create_directory(folder_);
    fs::permissions(folder_, fs::perms(0700));
    // Windows in UTF-8, so that the hard copy is UTF-8 too.
    const std::string config = folder + "/screenrc";
    std::ofstream(config) << "defutf8 on\ndefencoding UTF-8\n";
    const Result r =
        screen({"-U", "-d", "-m", "-c", config, "env", std::string("PS1=") + prompt, "/bin/sh"});
    if (r.status != 0) throw std::runtime_error("screen did not start: " + r.output);
  }
  ~Screen() override { screen({"-X", "quit"}); }

  std::vector<std::string> capture() override {
    fs::remove(copy_);
    screen({"-p", "0", "-X", "hardcopy", copy_});
    // The command returns before the copy is written; a query is answered after it.
    screen({"-p", "0", "-Q", "info"});
    std::vector<std::string> out;
    std::ifstream in(copy_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void type(const std::string& bytes) override { screen({"-p", "0", "-X", "stuff", bytes}); }
  /// Screen 4's hard copy writes the low byte of each cell's character, and 0xFF for the
  /// right half of a wide one: ASCII text is itself, the rest can still be told apart.
  std::string captured(const std::string& text) const override {
    std::string out;
    for (char32_t cp : codePoints(text)) {
      out += static_cast<char>(cp & 0xFF);
      if (cellsOf(cp) == 2) out += '\xFF';
    }
    return out;
  }

 private:
  Result screen(std::vector<std::string> args) {
    std::vector<std::string> argv = {
        "env", "SCREENDIR=" + folder_, "LANG=C.UTF-8", "screen", "-S", "tolvane"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  }
  std::string folder_, copy_;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + '\n';
  return out;
}

/// Polls the capture until `holds` is true of it; fails with the last capture at the deadline.
::testing::AssertionResult waitFor(Multiplexer& mux,
                                   const std::function<bool(const std::string&)>& holds,
                                   const std::string& what) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string screen;
  for (;;) {
    screen = joined(mux.capture());
    if (holds(screen)) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return ::testing::AssertionFailure() << "gave up waiting for " << what << "; the screen:\n"
                                       << screen;
}

::testing::AssertionResult waitForText(Multiplexer& mux, const std::string& text) {
  const std::string shown = mux.captured(text);
  return waitFor(
      mux, [&](const std::string& s) { return s.find(shown) != std::string::npos; },
      "\"" + text + "\"");
}

/// A click on the middle of a label on the screen, as an SGR mouse report.
std::string clickOn(const Multiplexer& mux, const std::vector<std::string>& lines,
                    const std::string& label) {
  const std::string shown = mux.captured(label);
  for (std::size_t row = 0; row < lines.size(); ++row) {
    const std::size_t at = lines[row].find(shown);
    if (at == std::string::npos) continue;
    // What precedes the main buttons' labels is blanks and the labels before them: count cells.
    const int col = cellsOf(lines[row].substr(0, at)) + cellsOf(label) / 2;
    const std::string pos = std::to_string(col + 1) + ';' + std::to_string(row + 1);
    return "\x1b[<0;" + pos + "M\x1b[<0;" + pos + "m";
  }
  return {};
}

struct MultiplexerCase {
  const char* name;
  std::function<std::unique_ptr<Multiplexer>(const std::string& folder)> start;
};
void PrintTo(const MultiplexerCase& c, std::ostream* os) { *os << c.name; }

class InsideMultiplexer : public ::testing::TestWithParam<MultiplexerCase> {
 protected:
  Sandbox sandbox;
};

TEST_P(InsideMultiplexer, ShowsMovesOpensTheFormAndGivesTheShellBack) {
  sandbox.addUnit("a.service");
  sandbox.addUnit("b.service");
  const std::string script = writeToolScript(sandbox);
  std::unique_ptr<Multiplexer> mux = GetParam().start(sandbox.root());
  ASSERT_TRUE(waitForText(*mux, "mux-shell$"));  // screen's copy drops the trailing blank

  mux->type(script + "; echo \"tool-status=$?\"\r");
  ASSERT_TRUE(waitForText(*mux, statusMarker("a.service")));
  std::string screen = joined(mux->capture());
  EXPECT_NE(screen.find(mux->captured(listTitle)), std::string::npos) << screen;
  EXPECT_NE(screen.find(mux->captured("b.service")), std::string::npos) << screen;
  EXPECT_NE(screen.find(mux->captured(journalHeading)), std::string::npos) << screen;
  EXPECT_NE(screen.find(mux->captured(addLabel)), std::string::npos) << screen;
  if (auto* tmux = dynamic_cast<Tmux*>(mux.get())) {
    // The current entry is drawn in a style of its own, the other one plainly.
    const std::string styled = tmux->captureStyled();
    EXPECT_NE(styled.find("m" + std::string("a.service")), std::string::npos) << styled;
    EXPECT_EQ(styled.find("m" + std::string("b.service")), std::string::npos) << styled;
  }

  mux->type("\x1b[B");  // Down
  ASSERT_TRUE(waitFor(
      *mux,
      [](const std::string& s) {
        return s.find(statusMarker("b.service")) != std::string::npos &&
               s.find(statusMarker("a.service")) == std::string::npos;
      },
      "the details of b.service in place of a.service's"));

  mux->type(clickOn(*mux, mux->capture(), addLabel));
  ASSERT_TRUE(waitForText(*mux, " 新建服务 "));
  ASSERT_TRUE(waitForText(*mux, "Tolvane Service"));

  mux->type("\x03");  // Ctrl-C
  ASSERT_TRUE(waitForText(*mux, "tool-status=0"));
  screen = joined(mux->capture());
  EXPECT_EQ(screen.find(mux->captured(listTitle)), std::string::npos) << screen;
  EXPECT_EQ(screen.find(mux->captured("新建服务")), std::string::npos) << screen;
  // The shell reads lines again: a command typed now runs.
  mux->type("echo back-$((6*7))\r");
  EXPECT_TRUE(waitForText(*mux, "back-42"));
}

INSTANTIATE_TEST_SUITE_P(Multiplexers, InsideMultiplexer,
                         ::testing::Values(MultiplexerCase{"tmux",
                                                           [](const std::string& f) {
                                                             return std::make_unique<Tmux>(f);
                                                           }},
                                           MultiplexerCase{"screen",
                                                           [](const std::string& f) {
                                                             return std::make_unique<Screen>(f);
                                                           }}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace e2e
