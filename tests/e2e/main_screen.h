#pragma once

// Reading the tool's main screen: where the list, the details pane and the buttons lie, and
// their contents as text.

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

/// The path of the tool under test, as built.
const char* tolvaneBinary();

/// The main screen's geometry on a terminal of the session's size.
struct MainLayout {
  explicit MainLayout(const TerminalSession& t) : width(t.cols()), height(t.rows()) {}
  int width, height;

  int listLeft() const { return 0; }
  int listRight() const { return width / 2 - 1; }  // the list's right frame column
  int detailsLeft() const { return width / 2; }
  int detailsRight() const { return width - 1; }
  int frameBottom() const { return height - 2; }
  int buttonRow() const { return height - 1; }
  /// The middle cell of a main button (0 add, 1 delete, 2 quit).
  Pos buttonCentre(int button) const;
  /// The first and last column of a main button.
  std::pair<int, int> buttonColumns(int button) const;
};

/// The cells inside the details pane's frame, rows joined without separators, so that a line
/// broken at the pane's edge reads as one piece.
std::string detailsText(const TerminalSession& t);
/// The rows inside the details pane's frame, trailing blanks removed.
std::vector<std::string> detailsLines(const TerminalSession& t);
/// The names shown in the list, top to bottom.
std::vector<std::string> listEntries(const TerminalSession& t);
/// Whether `name` is one of the names shown in the list.
bool listShows(const TerminalSession& t, const std::string& name);

::testing::AssertionResult waitForDetails(TerminalSession& t, const std::string& needle);
::testing::AssertionResult waitForListEntries(TerminalSession& t,
                                              const std::vector<std::string>& entries);

/// The exact messages of the tool.
inline constexpr const char* loadingText = "正在加载数据...";
inline constexpr const char* statusHeading = "===> 运行状态 (Systemd Status) <===";
inline constexpr const char* journalHeading = "===> 最近日志 (Journalctl -n 10) <===";
inline constexpr const char* listTitle = " 服务列表 (点击选择) ";
inline constexpr const char* detailsTitle = " 状态与日志 (Status & Logs) ";
inline constexpr const char* addLabel = " [ 添加服务 ] ";
inline constexpr const char* deleteLabel = " [ 删除选中 ] ";
inline constexpr const char* quitLabel = " [ 退出程序 ] ";

/// A text the stand-in `systemctl status` prints (to standard error) for a unit: seeing it
/// means that unit's details are shown.
inline std::string statusMarker(const std::string& unit) { return "status-stderr " + unit; }

}  // namespace e2e
