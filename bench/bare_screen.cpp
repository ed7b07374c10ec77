// The yardstick of the first-screen benchmark: the least a full-screen program must do before
// its first screen is shown. It opens /dev/tty, switches it to raw mode and the alternate
// screen, and draws one 80x24 screen laid out like the tool's main screen (both framed panes
// with their titles, the list's entries with the first one highlighted, the loading text, the
// three coloured buttons) with plain escape sequences, in one write. Then it waits for a key,
// a hang-up or a termination signal, and gives the terminal back.
//
// The entries are its arguments, so that the benchmark's check of a complete screen applies to
// it and to the tool alike. No terminfo, no locale, no widgets: every sequence is written out.
//
// With --read-units first, it reads every name in /etc/systemd/system before it draws, and
// does nothing with them: the least a program that lists the unit folder adds to that.

#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace {

constexpr int kWidth = 80;
constexpr int kHeight = 24;

// The tool's texts and colours on its main screen.
constexpr std::string_view kListTitle = " 服务列表 (点击选择) ";
constexpr std::string_view kDetailsTitle = " 状态与日志 (Status & Logs) ";
constexpr std::string_view kLoading = "正在加载数据...";
constexpr std::string_view kButtons[] = {" [ 添加服务 ] ", " [ 删除选中 ] ", " [ 退出程序 ] "};
constexpr std::string_view kButtonColours[] = {"48;2;0;100;0", "48;2;139;0;0", "48;2;169;169;169"};
constexpr std::string_view kNormal = "\x1b[97;40m";        // white on black
constexpr std::string_view kHighlighted = "\x1b[30;107m";  // black on white

/// Columns a UTF-8 text takes: two for East Asian wide characters, one for the rest of what
/// this program draws.
int columns(std::string_view text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (int k = 1; k < length && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    width += cp >= 0x2E80 && cp <= 0xFFEF ? 2 : 1;
    i += static_cast<std::size_t>(length);
  }
  return width;
}

void repeat(std::string& out, std::string_view piece, int times) {
  for (int i = 0; i < times; ++i) out += piece;
}

/// `text` padded with blanks to `width` columns, or cut there (only the entries, ASCII file
/// names, can be longer).
void padded(std::string& out, std::string_view text, int width) {
  const int textColumns = columns(text);
  if (textColumns > width) {
    out += text.substr(0, static_cast<std::size_t>(width));
    return;
  }
  out += text;
  repeat(out, " ", width - textColumns);
}

/// A frame's top line with its title in the middle.
void titledTop(std::string& out, std::string_view left, std::string_view line,
               std::string_view right, std::string_view title, int width) {
  const int inner = width - 2;
  const int before = (inner - columns(title)) / 2;
  out += left;
  repeat(out, line, before);
  out += title;
  repeat(out, line, inner - before - columns(title));
  out += right;
}

std::string screen(int entryCount, char** entries) {
  const int half = kWidth / 2;
  const int inner = half - 2;
  std::string out = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
  out += kNormal;
  titledTop(out, "╔", "═", "╗", kListTitle, half);
  titledTop(out, "┌", "─", "┐", kDetailsTitle, half);
  for (int row = 1; row < kHeight - 2; ++row) {
    out += "\x1b[" + std::to_string(row + 1) + ";1H║";
    const int index = row - 1;
    if (index < entryCount) {
      if (index == 0) out += kHighlighted;
      padded(out, entries[index], inner);
      if (index == 0) out += kNormal;
    } else {
      repeat(out, " ", inner);
    }
    out += "║│";
    padded(out, row == 1 && entryCount > 0 ? kLoading : "", inner);
    out += "│";
  }
  out += "\x1b[" + std::to_string(kHeight - 1) + ";1H╚";
  repeat(out, "═", inner);
  out += "╝└";
  repeat(out, "─", inner);
  out += "┘";
  out += "\x1b[" + std::to_string(kHeight) + ";1H";
  const int first = kWidth / 3, second = (kWidth - first) / 2;
  const int widths[] = {first, second, kWidth - first - second};
  for (int i = 0; i < 3; ++i) {
    out += "\x1b[97;" + std::string(kButtonColours[i]) + "m";
    const int before = (widths[i] - columns(kButtons[i])) / 2;
    repeat(out, " ", before);
    out += kButtons[i];
    repeat(out, " ", widths[i] - before - columns(kButtons[i]));
  }
  out += "\x1b[0m";
  return out;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

/// Reads every entry of the directory, keeping nothing.
void readDirectory(const char* path) {
  DIR* dir = opendir(path);
  if (dir == nullptr) return;
  while (readdir(dir) != nullptr) {
  }
  closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--read-units") {
    readDirectory("/etc/systemd/system");
    --argc;
    ++argv;
  }
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return 2;
  termios saved{};
  if (tcgetattr(tty, &saved) != 0) return 2;
  termios raw = saved;
  cfmakeraw(&raw);
  if (tcsetattr(tty, TCSADRAIN, &raw) != 0) return 2;

  writeAll(tty, screen(argc - 1, argv + 1));

  // Any key, or the end of the terminal; a termination signal ends the program as it is.
  char key = 0;
  [[maybe_unused]] const ssize_t ignored = ::read(tty, &key, 1);

  writeAll(tty, "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l");
  tcsetattr(tty, TCSADRAIN, &saved);
  return 0;
}
