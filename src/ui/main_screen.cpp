#include "ui/main_screen.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tui/markup.h"
#include "ui/call_progress.h"
#include "unit/rules.h"
#include "unit/shown_name.h"

namespace ui {
namespace {

constexpr const char* kLoading = "正在加载数据...";
constexpr const char* kNotAUnitName =
    "[red]此文件名不是有效的单元名称，systemd 无法把它当作一个单元来查询，不显示状态与日志";

/// Said in the pane under output that was cut at the capture limit.
constexpr const char* kCutNote = "[yellow](输出超过 1 MiB，其余部分未显示)[-]";

std::string shownOutput(const process::Capture& capture) {
  std::string text = tui::escapeMarkup(capture.text);
  if (capture.cut) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += kCutNote;
  }
  return text;
}

screen::Style buttonStyle(uint32_t rgb) {
  return screen::Style{screen::palette::white, screen::Color::fromRgb(rgb), 0, {}};
}

std::shared_ptr<tui::Button> makeMainButton(std::string label, uint32_t rgb) {
  auto button = std::make_shared<tui::Button>(std::move(label));
  button->setStyle(buttonStyle(rgb));
  button->setFocusedStyle(screen::Style{screen::palette::blue, screen::palette::white, 0, {}});
  return button;
}

}  // namespace

std::string displayText(const unit::ServiceDetails& details) {
  if (!details.instances) {
    return unit::formatDisplayText(shownOutput(details.status), shownOutput(details.log));
  }
  // A template never runs itself; what runs are its instances.
  std::string text = "这是模板单元 (名称以 @.service 结尾)，本身不会运行，运行的是它的实例。\n";
  if (details.instances->empty()) text += "目前没有已加载的实例。\n";
  for (const unit::UnitInstance& instance : *details.instances) {
    text += "实例: " + tui::escapeMarkup(instance.name) + " (" +
            tui::escapeMarkup(instance.activeState) + ")\n";
  }
  return unit::formatDisplayText(text, shownOutput(details.log));
}

MainScreen::MainScreen(screen::Terminal& terminal, unit::Systemd& systemd, Environment environment,
                       Spawn spawnTask, tui::Application::Clock clock)
    : app(terminal, clock),
      pages(std::make_shared<tui::Pages>()),
      list(std::make_shared<tui::List>()),
      infoField(std::make_shared<tui::TextView>()),
      btnAdd(makeMainButton(" [ 添加服务 ] ", 0x006400)),
      btnDel(makeMainButton(" [ 删除选中 ] ", 0x8B0000)),
      btnQuit(makeMainButton(" [ 退出程序 ] ", 0xA9A9A9)),
      menuBar(std::make_shared<tui::Flex>(tui::Flex::Direction::Horizontal)),
      systemd_(systemd),
      environment_(std::move(environment)),
      spawn_(std::move(spawnTask)),
      queries_(detailsQueriesParameters(clock)) {
  layOut();
  // The first query starts once the first frame has gone out: its thread and the start of
  // systemctl would hold that frame up.
  fillList(true, DetailsQueries::Start::AfterNextDraw);
  // Only from here on: the first frame shows the text the list's filling left in the pane.
  redrawOnDetailsChange();
  captureButtonKeys();
  app.setRoot(pages);
  app.setFocus(list.get());
}

DetailsQueries::Parameters MainScreen::detailsQueriesParameters(tui::Application::Clock clock) {
  return DetailsQueries::Parameters{
      .clock = std::move(clock),
      .spawn = [this](std::function<void()> task) { return spawn(std::move(task)); },
      .deliver = [this](std::function<void()> update) { app.queueUpdateDraw(std::move(update)); },
      .afterNextDraw = [this](std::function<void()> run) { app.afterNextDraw(std::move(run)); },
      .eventCount = [this] { return app.eventCount(); },
      .query = [this](
                   const std::string& name,
                   process::Cancellation& cancel) { return systemd_.queryDetails(name, cancel); },
      .isCurrent = [this](const std::string& name) { return currentUnit() == name; },
      .show =
          [this](const unit::ServiceDetails& details) {
            infoField->setText(displayText(details));
            infoField->scrollToBeginning();
          },
  };
}

void MainScreen::layOut() {
  list->setBorder(true);
  list->setTitle(" 服务列表 (点击选择) ");
  // File names are shown as they are, but for the bytes that would not show (shownName); the
  // names themselves are kept by row in names_, and the list makes each row's text from them.
  list->setPlainText(true);
  infoField->setBorder(true);
  infoField->setTitle(" 状态与日志 (Status & Logs) ");

  btnAdd->setSelectedFunc([this] { showAddForm(); });
  btnDel->setSelectedFunc([this] { deleteSelectedService(); });
  btnQuit->setSelectedFunc([this] { app.stop(); });
  menuBar->addItem(btnAdd, 0, 1);
  menuBar->addItem(btnDel, 0, 1);
  menuBar->addItem(btnQuit, 0, 1);

  auto content = std::make_shared<tui::Flex>(tui::Flex::Direction::Horizontal);
  content->addItem(list, 0, 1);
  content->addItem(infoField, 0, 1);
  auto mainScreen = std::make_shared<tui::Flex>(tui::Flex::Direction::Vertical);
  mainScreen->addItem(content, 0, 1);
  mainScreen->addItem(menuBar, 1, 0);
  pages->addPage(pageMain, mainScreen, true, true);
}

void MainScreen::redrawOnDetailsChange() {
  // The redraw request runs on a task of its own: the text is replaced on the UI thread, and
  // waiting there for the update queue, which only the UI thread serves, would dead-lock.
  // Every event and every queued update is drawn after it is handled, so a frame begun since
  // the change, or due once the handling ends, shows the text: then the request neither wakes
  // the UI thread nor composes the frame again, which would only keep a core busy while a
  // query runs or its result reaches the terminal.
  infoField->setChangedFunc([this] {
    const std::uint64_t drawnBefore = app.drawCount();
    spawn([this, drawnBefore] {
      if (app.drawCount() != drawnBefore || app.drawDue()) return;
      app.queueUpdate([this, drawnBefore] {
        if (app.drawCount() == drawnBefore) app.draw();
      });
    });
  });
}

void MainScreen::captureButtonKeys() {
  app.setInputCapture([this](const screen::Key& key) {
    // The buttons' keys, for terminals without a mouse: only while the main screen is in front
    // (in the form, Delete edits the field).
    const bool mainInFront = !pages->hasPage(pageForm) && !pages->hasPage(pageModal);
    if (mainInFront && key.mods == 0 && key.code == screen::KeyCode::Insert) {
      showAddForm();
      return true;
    }
    if (mainInFront && key.mods == 0 && key.code == screen::KeyCode::Delete) {
      deleteSelectedService();
      return true;
    }
    // The details pane scrolls with the keys once it has the focus, which a click gives it:
    // F6 gives it too, and back to the list.
    if (mainInFront && key.mods == 0 && key.code == screen::KeyCode::F6) {
      const bool inPane = app.focus() == infoField.get();
      app.setFocus(inPane ? static_cast<tui::Widget*>(list.get()) : infoField.get());
      return true;
    }
    const bool ctrlC = isCtrlC(key);
    if (ctrlC) app.stop();
    return ctrlC;
  });
}

bool MainScreen::spawn(std::function<void()> task) {
  try {
    spawn_(std::move(task));
    return true;
  } catch (const std::system_error&) {
    // No thread to be had: the loading text or the old frame stays until the next event.
    return false;
  }
}

void MainScreen::logInfo(const std::string& msg) {
  // A query in flight was started before this message: its result must not replace it.
  queries_.messageWritten();
  infoField->setText(msg);
}

void MainScreen::fillList(bool queryFirstEntry, DetailsQueries::Start start,
                          const std::optional<std::string>& current) {
  // Nothing is asked while the list is rebuilt: moving to the kept entry is no user's move.
  list->setChangedFunc(nullptr);
  list->setSelectedFunc(nullptr);
  list->clear();
  names_.clear();
  unit::ServiceList listed = systemd_.listServiceUnits();
  if (listed.error) {
    logInfo("[red]无法读取 systemd 目录: " + tui::escapeMarkup(listed.error->text));
    return;
  }
  names_ = std::move(listed.names);
  // The names are kept once, here: the list makes a row's shown name when it needs one.
  list->setItems(static_cast<int>(names_.size()), [this](int index) {
    return unit::shownName(names_[static_cast<std::size_t>(index)]);
  });
  if (current) {
    const auto kept = std::find(names_.begin(), names_.end(), *current);
    if (kept != names_.end())
      list->setCurrentItem(static_cast<int>(std::distance(names_.begin(), kept)));
  }
  auto show = [this](int index, const std::string&) {
    fetchServiceDetails(std::string(names_[static_cast<std::size_t>(index)]));
  };
  list->setChangedFunc(show);
  list->setSelectedFunc(show);
  if (queryFirstEntry && !names_.empty()) fetch(std::string(names_.front()), start);
}

std::optional<std::string> MainScreen::currentUnit() const {
  if (names_.empty()) return std::nullopt;
  return std::string(names_[static_cast<std::size_t>(list->currentItem())]);
}

void MainScreen::fetch(const std::string& serviceName, DetailsQueries::Start start) {
  if (!unit::isValidServiceName(serviceName)) {
    // systemctl and journalctl would read such a name as a pattern ("a-[jl]*.service") and
    // show other units under this entry: nothing is asked.
    queries_.cancelAll();
    logInfo(kNotAUnitName);
    return;
  }
  // The query's task is spawned before the loading text's redraw request, so that its thread
  // is the first to get a core: the time until the details show is that query's.
  queries_.request(serviceName, start);
  logInfo(kLoading);
}

void MainScreen::showAddForm() {
  OverlayHost& host = *this;
  form_ = std::make_unique<NewServiceForm>(host, systemd_, environment_);
  pages->addPage(pageForm, form_->widget(), true, true);
  app.setFocus(form_->widget().get());
}

void MainScreen::deleteSelectedService() {
  if (list->itemCount() == 0) {
    logInfo("[red]未选中任何服务");
    return;
  }
  OverlayHost& host = *this;
  deleteDialog_ = std::make_unique<DeleteDialog>(host, systemd_, *currentUnit());
  pages->addPage(pageModal, deleteDialog_->widget(), true, true);
  app.setFocus(deleteDialog_->widget().get());
}

bool MainScreen::runWithProgress(const std::function<void(process::CallWatcher&)>& operation) {
  CallProgress progress(app, [this](const std::string& line) { logInfo(line); });
  operation(progress);
  if (progress.finish()) {
    app.stop();
    return false;
  }
  return true;
}

void MainScreen::closeModal() {
  // The overlay whose handler calls this is destroyed here; the toolkit's widgets run a copy
  // of their handler and touch nothing after it returns.
  pages->removePage(pageForm);
  pages->removePage(pageModal);
  pages->switchToPage(pageMain);
  app.setFocus(list.get());
}

}  // namespace ui
