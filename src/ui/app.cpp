#include "ui/app.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "tui/form.h"
#include "tui/markup.h"
#include "tui/modal.h"
#include "unit/rules.h"

namespace ui {
namespace {

constexpr const char* kPageMain = "main";
constexpr const char* kPageForm = "form";
constexpr const char* kPageModal = "modal";

constexpr const char* kLoading = "正在加载数据...";
constexpr const char* kConfirmDelete = "确定删除";
constexpr const char* kCancelDelete = "手滑了";
constexpr const char* kServiceSuffix = ".service";
constexpr const char* kBadName =
    "[red]错误: 服务名称只能由英文字母、数字和 : - _ . \\ @ 组成，不能以 \"-\" 开头或以 \"@\" "
    "结尾，加上 .service 不超过 255 字节";

/// While requests come closer together than this (a key held down), a query waits this long
/// for the next one before it starts.
constexpr std::chrono::milliseconds kQuietBeforeQuery{75};

/// Said in the pane under output that was cut at the capture limit.
constexpr const char* kCutNote = "[yellow](输出超过 1 MiB，其余部分未显示)[-]";

std::string shownOutput(const unit::Capture& capture) {
  std::string text = tui::escapeMarkup(capture.text);
  if (capture.cut) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += kCutNote;
  }
  return text;
}

bool isCtrlC(const tui::Key& key) {
  return key.code == tui::KeyCode::Char && (key.mods & tui::mod::ctrl) != 0 &&
         (key.ch == U'c' || key.ch == U'C');
}

tui::Style buttonStyle(uint32_t rgb) {
  return tui::Style{tui::palette::white, tui::Color::fromRgb(rgb), 0, {}};
}

std::shared_ptr<tui::Button> makeMainButton(std::string label, uint32_t rgb) {
  auto button = std::make_shared<tui::Button>(std::move(label));
  button->setStyle(buttonStyle(rgb));
  button->setFocusedStyle(tui::Style{tui::palette::blue, tui::palette::white, 0, {}});
  return button;
}

std::optional<std::string> processWorkingDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

Environment Environment::ofProcess() {
  return Environment{
      [] {
        const char* value = std::getenv("SUDO_USER");
        return std::string(value != nullptr ? value : "");
      },
      processWorkingDirectory,
  };
}

std::string displayText(const unit::ServiceDetails& details) {
  return unit::formatDisplayText(shownOutput(details.status), shownOutput(details.log));
}

namespace {

/// Detached threads that wait, once their task is done, for another one instead of ending. A
/// task handed to a waiting thread starts without a thread being created for it (and none
/// being torn down after it): with a new thread for every task, the query of a key often got
/// its systemctl running only milliseconds later on a busy machine. A task never waits for a
/// thread: when none is waiting, a new one is started for it.
class ThreadCache : public std::enable_shared_from_this<ThreadCache> {
 public:
  void run(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (waiting_ > 0) {
        // waiting_ counts the waiting threads that no task in tasks_ is meant for yet.
        --waiting_;
        tasks_.push_back(std::move(task));
        handedOver_.notify_one();
        return;
      }
    }
    std::thread([cache = shared_from_this(), task = std::move(task)]() mutable {
      cache->serve(std::move(task));
    }).detach();
  }

 private:
  /// Threads kept waiting at most; one that finds this many waiting ends.
  static constexpr int maxWaiting = 4;

  void serve(std::function<void()> task) {
    for (;;) {
      task();
      task = nullptr;
      std::unique_lock lock(mutex_);
      if (waiting_ >= maxWaiting) return;
      ++waiting_;
      handedOver_.wait(lock, [this] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
  }

  std::mutex mutex_;
  std::condition_variable handedOver_;
  std::deque<std::function<void()>> tasks_;
  int waiting_ = 0;
};

}  // namespace

Spawn detachedThreads() {
  auto cache = std::make_shared<ThreadCache>();
  return [cache](std::function<void()> task) { cache->run(std::move(task)); };
}

Tolvane::Tolvane(tui::Terminal& terminal, unit::Systemd& systemd, Environment environment,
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
      clock_(clock) {
  list->setBorder(true);
  list->setTitle(" 服务列表 (点击选择) ");
  // File names are shown as they are; the list is where they are kept, by row.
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
  pages->addPage(kPageMain, mainScreen, true, true);

  // The first query starts once the first frame has gone out: its thread and the start of
  // systemctl would hold that frame up.
  startQueriesAfterDraw_ = true;
  refreshServiceList();
  startQueriesAfterDraw_ = false;
  // Only from here on: the first frame shows the text the list's filling left in the pane.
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

  app.setInputCapture([this](const tui::Key& key) {
    const bool ctrlC = isCtrlC(key);
    if (ctrlC) app.stop();
    return ctrlC;
  });
  app.setRoot(pages);
  app.setFocus(list.get());
}

bool Tolvane::spawn(std::function<void()> task) {
  try {
    spawn_(std::move(task));
    return true;
  } catch (const std::system_error&) {
    // No thread to be had: the loading text or the old frame stays until the next event.
    return false;
  }
}

void Tolvane::logInfo(const std::string& msg) {
  // A query in flight was started before this message: its result must not replace it.
  ++queryGeneration_;
  infoField->setText(msg);
}

/// Shows each systemctl call of a creation or removal while it runs (the screen does not
/// react meanwhile), and reads what the user types then: Ctrl-C, or a termination signal or
/// hang-up, ends the call; everything else is dropped.
class Tolvane::CallProgress final : public unit::CallWatcher {
 public:
  explicit CallProgress(Tolvane& tool) : tool_(tool) {}

  void starting(const std::vector<std::string>& argv) override {
    std::string line;
    for (const std::string& arg : argv) line.append(line.empty() ? "" : " ").append(arg);
    tool_.logInfo("[aqua]正在执行: " + tui::escapeMarkup(line));
    tool_.app.draw();
  }

  bool interruptRequested() override {
    while (!quit_) {
      const std::optional<tui::Event> event = tool_.app.pollEvent();
      if (!event) break;
      const auto* key = std::get_if<tui::Key>(&*event);
      quit_ = std::holds_alternative<tui::Hangup>(*event) || (key != nullptr && isCtrlC(*key));
    }
    return quit_;
  }

  /// After the operation: whether the user asked to quit during it (also in the input that
  /// arrived after the last look). What else was typed meanwhile is dropped, so that no key or
  /// click meant for a frozen screen acts on the next one.
  bool finish() {
    interruptRequested();
    tool_.app.discardInput();
    return quit_;
  }

 private:
  Tolvane& tool_;
  bool quit_ = false;
};

void Tolvane::refreshServiceList() {
  list->clear();
  unit::ServiceList listed = systemd_.listServiceUnits();
  if (listed.error) {
    logInfo("[red]无法读取 systemd 目录: " + tui::escapeMarkup(listed.error->text));
    return;
  }
  list->setItems(std::move(listed.names));
  auto show = [this](int, const std::string& name) { fetchServiceDetails(name); };
  list->setChangedFunc(show);
  list->setSelectedFunc(show);
  if (list->itemCount() > 0) fetchServiceDetails(list->itemText(0));
}

std::optional<std::string> Tolvane::currentUnit() const {
  if (list->itemCount() == 0) return std::nullopt;
  return list->itemText(list->currentItem());
}

void Tolvane::fetchServiceDetails(const std::string& serviceName) {
  // The request belongs to the loading text written for it (logInfo starts a new generation).
  const std::uint64_t generation = queryGeneration_ + 1;
  const auto now = clock_();
  const bool rapid = lastRequest_ && now - *lastRequest_ < kQuietBeforeQuery;
  lastRequest_ = now;
  if (!runningQuery_) {
    // The query's task is spawned before the loading text's redraw request, so that its
    // thread is the first to get a core: the time until the details show is that query's.
    startQuery(serviceName, generation, rapid ? kQuietBeforeQuery : std::chrono::milliseconds(0));
    logInfo(kLoading);
    return;
  }
  logInfo(kLoading);
  // The list reports a click on another row twice (selected, then changed): the query just
  // started for it serves both.
  if (runningQuery_->name == serviceName && runningQuery_->generation + 1 == generation) {
    runningQuery_->generation = generation;
    return;
  }
  // Its result could no longer be shown: end it now, and run the latest request after it.
  runningQuery_->cancel->cancel();
  waitingQuery_ = Query{serviceName, generation, nullptr};
}

void Tolvane::startQuery(const std::string& serviceName, std::uint64_t generation,
                         std::chrono::milliseconds delay) {
  auto cancel = std::make_shared<unit::Cancellation>();
  runningQuery_ = Query{serviceName, generation, cancel};
  auto launch = [this, serviceName, cancel, delay] {
    const bool started = spawn([this, serviceName, cancel, delay] {
      // While keys come fast (a held Down), each request waits a moment for the next one, so
      // that the entries passed over start no query at all.
      std::optional<unit::ServiceDetails> details;
      if (!cancel->waitFor(delay)) details = systemd_.queryDetails(serviceName, *cancel);
      app.queueUpdateDraw(
          [this, cancel, details = std::move(details)] { queryEnded(*cancel, details); });
    });
    // No thread to be had: no query runs, and none waits for this one to end.
    if (!started && runningQuery_ && runningQuery_->cancel == cancel) {
      runningQuery_.reset();
      waitingQuery_.reset();
    }
  };
  // A request made before the frame has gone out finds the query running, as it would a
  // moment later.
  if (startQueriesAfterDraw_) {
    app.afterNextDraw(std::move(launch));
  } else {
    launch();
  }
}

void Tolvane::queryEnded(const unit::Cancellation& cancel,
                         const std::optional<unit::ServiceDetails>& details) {
  if (!runningQuery_ || runningQuery_->cancel.get() != &cancel) return;
  const Query ended = std::move(*runningQuery_);
  runningQuery_.reset();
  // Anything written to the pane since the query began (another entry's loading text, an
  // outcome) is newer than its result.
  if (details && !cancel.cancelled() && ended.generation == queryGeneration_ &&
      currentUnit() == ended.name) {
    auto shownText = displayText(*details);
    infoField->setText(std::move(shownText));
    infoField->scrollToBeginning();
  }
  if (!waitingQuery_) return;
  const Query next = std::move(*waitingQuery_);
  waitingQuery_.reset();
  if (next.generation != queryGeneration_) return;
  const auto sinceLast = clock_() - *lastRequest_;
  const auto delay = std::max(
      std::chrono::milliseconds(0),
      std::chrono::duration_cast<std::chrono::milliseconds>(kQuietBeforeQuery - sinceLast));
  startQuery(next.name, next.generation, delay);
}

void Tolvane::closeModal() {
  // The overlay whose handler calls this is destroyed here; the toolkit's widgets run a copy
  // of their handler and touch nothing after it returns.
  pages->removePage(kPageForm);
  pages->removePage(kPageModal);
  pages->switchToPage(kPageMain);
  app.setFocus(list.get());
}

void Tolvane::showAddForm() {
  std::string defaultUser = environment_.sudoUser ? environment_.sudoUser() : std::string();
  if (defaultUser.empty()) defaultUser = "root";

  auto formData = std::make_shared<unit::ServiceConfig>();
  auto form = std::make_shared<tui::Form>();
  form->setBorder(true);
  form->setTitle(" 新建服务 ");
  form->setTitleAlign(tui::Align::Left);
  form->setBackground(tui::palette::black);
  form->setBoxSize({60, 15});
  form->setColors(tui::Form::Colors{
      .label = {tui::palette::yellow, tui::palette::black, 0, {}},
      .field = {tui::palette::white, tui::palette::blue, 0, {}},
      .fieldSelected = {tui::palette::black, tui::palette::white, 0, {}},
      .button = {tui::palette::white, tui::palette::blue, 0, {}},
      .buttonFocused = {tui::palette::blue, tui::palette::white, 0, {}},
  });

  struct FieldSpec {
    const char* label;
    int width;
    std::string initial;
    std::string unit::ServiceConfig::*target;
  };
  const FieldSpec fields[] = {
      {"服务名称", 20, "", &unit::ServiceConfig::Name},
      {"描述", 20, "Tolvane Service", &unit::ServiceConfig::Description},
      {"执行命令 (绝对路径)", 40, "", &unit::ServiceConfig::Command},
      {"运行用户", 20, defaultUser, &unit::ServiceConfig::User},
  };
  // The form reports each initial text once as if typed, so an untouched field submits it.
  for (const FieldSpec& field : fields) {
    form->addInputField(
        field.label, field.initial, field.width,
        [formData, target = field.target](const std::string& text) { (*formData).*target = text; });
  }
  form->addButton("提交创建", [this, formData] { submitForm(*formData); });
  form->addButton("取消返回", [this] { closeModal(); });

  pages->addPage(kPageForm, form, true, true);
  form->setFocusedElement(0);
  app.setFocus(form.get());
}

void Tolvane::submitForm(unit::ServiceConfig& formData) {
  if (formData.Name.empty() || formData.Command.empty()) {
    logInfo("[red]错误: 名称和命令不能为空");
    return;
  }
  // The file must lie directly in the unit directory, systemctl must never read the name as
  // an option, nor as a pattern that matches other units.
  std::string name = formData.Name;
  if (!name.ends_with(kServiceSuffix)) name += kServiceSuffix;
  if (name.starts_with('-') || !unit::isStartableServiceName(name)) {
    logInfo(kBadName);
    return;
  }
  formData.Name = name;
  formData.WorkingDirectory = unit::workingDirectoryFor(
      formData.Command,
      environment_.currentDirectory ? environment_.currentDirectory() : std::nullopt);

  CallProgress progress(*this);
  const unit::MaybeError error = systemd_.create(formData, &progress);
  if (progress.finish()) {
    app.stop();
    return;
  }
  if (error) {
    logInfo("[red]创建失败: " + tui::escapeMarkup(error->text));
    return;
  }
  logInfo("[green]成功创建并启动: " + tui::escapeMarkup(formData.Name));
  refreshServiceList();
  closeModal();
}

void Tolvane::deleteSelectedService() {
  if (list->itemCount() == 0) {
    logInfo("[red]未选中任何服务");
    return;
  }
  const std::string serviceName = *currentUnit();

  auto modal = std::make_shared<tui::Modal>();
  modal->setBorder(true);
  modal->setBackground(tui::palette::blue);
  modal->setText("危险操作！\n\n确定要停止并【永久删除】服务吗？\n" +
                 tui::escapeMarkup(serviceName));
  modal->addButtons({kConfirmDelete, kCancelDelete});
  modal->setDoneFunc([this, serviceName](int, const std::string& buttonLabel) {
    answerDelete(serviceName, buttonLabel);
  });

  pages->addPage(kPageModal, modal, true, true);
  modal->setFocusedButton(0);
  app.setFocus(modal.get());
}

void Tolvane::answerDelete(const std::string& serviceName, const std::string& buttonLabel) {
  // The label decides, never the index: Escape answers -1 with an empty label.
  if (buttonLabel == kConfirmDelete) {
    CallProgress progress(*this);
    const unit::MaybeError error = systemd_.remove(serviceName, &progress);
    if (progress.finish()) {
      app.stop();
      return;
    }
    if (error) {
      logInfo("[red]删除失败: " + tui::escapeMarkup(error->text));
    } else {
      logInfo("[green]服务已删除: " + tui::escapeMarkup(serviceName));
      refreshServiceList();
    }
  } else {
    logInfo("[yellow]取消删除操作");
  }
  closeModal();
}

}  // namespace ui
