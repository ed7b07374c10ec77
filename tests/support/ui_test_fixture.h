#pragma once

// The harness of the interface's tests: the tool on a fake terminal and a fake systemd, its
// background tasks under the test's control, and helpers that act as the user would.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_systemd.h"
#include "fake_terminal.h"
#include "manual_tasks.h"
#include "tui/form.h"
#include "tui/modal.h"
#include "ui/main_screen.h"

namespace ui {

/// The interface tests' way in to the main screen's widgets, to look at them and click them.
struct MainScreenTestSeam {
  struct Widgets {
    tui::Application& app;
    std::shared_ptr<tui::Pages> pages;
    std::shared_ptr<tui::List> list;
    std::shared_ptr<tui::TextView> infoField;
    std::shared_ptr<tui::Button> btnAdd;
    std::shared_ptr<tui::Button> btnDel;
    std::shared_ptr<tui::Button> btnQuit;
  };
  static Widgets of(MainScreen& screen) {
    return {screen.app,    screen.pages,  screen.list,   screen.infoField,
            screen.btnAdd, screen.btnDel, screen.btnQuit};
  }
};

}  // namespace ui

namespace ui_testing {

using screen::Key;
using screen::KeyCode;
using testing_support::FakeSystemd;
using testing_support::FakeTerminal;
using testing_support::ManualTasks;

// Where the 80x24 main screen shows its text: the list's first row inside its frame and the
// details pane's second row inside its frame.
constexpr screen::Rect kListFirstLine{1, 1, 38, 1};
constexpr screen::Rect kDetailsTextLine{41, 2, 38, 1};

/// A cell of the frame found by its text.
struct Found {
  int x = -1;
  int y = -1;
  bool found() const { return x >= 0; }
};

/// Where `text` (one character per cell, wide characters taking two) first appears in the
/// grid, scanning rows top to bottom; only matches lying wholly inside `area` count.
inline Found locate(const screen::CellGrid& grid, std::string_view text, screen::Rect area) {
  area = area.intersect(grid.bounds());
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      int cx = x;
      std::string_view rest = text;
      while (!rest.empty() && cx < area.x + area.width) {
        const screen::Cell& cell = grid.at(cx, y);
        if (cell.width == 0 || !rest.starts_with(cell.text) || cell.text.empty()) break;
        rest.remove_prefix(cell.text.size());
        cx += cell.width;
      }
      if (rest.empty()) return {x, y};
    }
  }
  return {};
}
inline Found locate(const screen::CellGrid& grid, std::string_view text) {
  return locate(grid, text, grid.bounds());
}

/// The details pane's text for a unit whose status output is `status` (the fake's answer).
inline std::string shownDetails(const std::string& status) {
  return ui::displayText({process::Capture{status, false}, {}});
}

// Public, so that the tables of cases can act through it.
class UiTest : public ::testing::Test {
 public:
  void TearDown() override { stop(); }

  /// Starts the tool afresh (dropping any earlier one) with `units` in the unit directory.
  void start(std::vector<std::string> units, screen::Size size = {80, 24}) {
    stop();
    systemd.setUnits(std::move(units));
    terminal.setSize(size);
    ui::Environment environment{
        [this] { return sudoUser; },
        [this] { return currentDirectory; },
    };
    auto inner = tasks.spawner();
    // Every change of the details pane spawns its redraw task right after the text was
    // replaced, so the spawner sees each text the pane was given.
    ui::Spawn spawn = [this, inner](std::function<void()> task) {
      if (tool) {
        const std::string& text = widgets().infoField->text();
        if (shown.empty() || shown.back() != text) shown.push_back(text);
      }
      inner(std::move(task));
    };
    tool = std::make_unique<ui::MainScreen>(terminal, systemd, environment, spawn,
                                            [this] { return now; });
    app().draw();
  }

  void stop() {
    systemd.releaseAll();
    if (tool && !tool->stopped()) tasks.serveUntilIdle(app());
    tasks.dropAll();
    tool.reset();
    shown.clear();
  }

  /// The main screen's widgets.
  ui::MainScreenTestSeam::Widgets widgets() const { return ui::MainScreenTestSeam::of(*tool); }
  tui::Application& app() { return widgets().app; }
  const std::string& info() const { return widgets().infoField->text(); }
  const screen::CellGrid& frame() { return app().frame(); }

  /// Runs every background task, and those they spawn, to its end.
  void settle() { tasks.runAll(app()); }

  /// One event as the loop handles it: the event, then a redraw.
  void send(const screen::Event& event) {
    app().handleEvent(event);
    if (!app().stopped()) app().draw();
  }
  void press(KeyCode code, uint8_t mods = 0) { send(Key::special(code, mods)); }
  void ctrl(char c) { send(Key::ctrl(c)); }
  /// Types ASCII text key by key.
  void type(std::string_view text) {
    for (char c : text) send(Key::character(static_cast<unsigned char>(c)));
  }

  /// A left click at (x, y), a second after the previous one (never a double click).
  void click(int x, int y) {
    now += std::chrono::seconds(1);
    clickNow(x, y);
  }
  /// A left click at (x, y) at the current time of the clock.
  void clickNow(int x, int y) {
    send(screen::Mouse{screen::Mouse::Kind::Press, screen::MouseButton::Left, {x, y}, 0});
    send(screen::Mouse{screen::Mouse::Kind::Release, screen::MouseButton::Left, {x, y}, 0});
  }
  void pressMouse(int x, int y) {
    now += std::chrono::seconds(1);
    send(screen::Mouse{screen::Mouse::Kind::Press, screen::MouseButton::Left, {x, y}, 0});
  }
  /// Clicks the middle of a widget as last drawn.
  void click(const tui::Widget& widget) {
    const screen::Rect& r = widget.rect();
    click(r.x + r.width / 2, r.y + r.height / 2);
  }
  /// Clicks the first cell showing `text` on screen.
  void clickText(std::string_view text) {
    const Found at = locate(frame(), text);
    ASSERT_TRUE(at.found()) << "not on screen: " << text << "\n" << frame().toString();
    click(at.x, at.y);
  }

  std::shared_ptr<tui::Form> form() {
    return std::dynamic_pointer_cast<tui::Form>(widgets().pages->page("form"));
  }
  std::shared_ptr<tui::Modal> modal() {
    return std::dynamic_pointer_cast<tui::Modal>(widgets().pages->page("modal"));
  }
  std::vector<std::string> pageNames() const { return widgets().pages->pageNames(); }

  /// Puts the focus on form element `index` and replaces its text with `text`.
  void fillField(int index, std::string_view text) {
    form()->setFocusedElement(index);
    ctrl('u');
    type(text);
  }
  /// Opens the new-service form and fills in the service "web" running /opt/web/run.
  void openFormForWeb() {
    click(*widgets().btnAdd);
    fillField(0, "web");
    fillField(2, "/opt/web/run");
  }
  /// Presses the form's submit button from the keyboard.
  void submitForm() {
    form()->setFocusedElement(4);
    press(KeyCode::Enter);
  }

  std::vector<std::string> listEntries() const {
    std::vector<std::string> entries;
    for (int i = 0; i < widgets().list->itemCount(); ++i)
      entries.push_back(widgets().list->itemText(i));
    return entries;
  }

  FakeTerminal terminal;
  FakeSystemd systemd;
  ManualTasks tasks;
  std::string sudoUser;
  std::optional<std::string> currentDirectory = std::string("/home/admin");
  std::chrono::steady_clock::time_point now =
      std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::unique_ptr<ui::MainScreen> tool;
  /// The texts the details pane was given since start-up, repeats collapsed.
  std::vector<std::string> shown;
};

}  // namespace ui_testing
