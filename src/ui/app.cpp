#include "ui/app.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "tui/form.h"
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

Spawn detachedThreads() {
  return [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
}

Tolvane::Tolvane(tui::Terminal& terminal, unit::Systemd& systemd, Environment environment,
                 Spawn spawnTask, tui::Application::Clock clock)
    : app(terminal, std::move(clock)),
      pages(std::make_shared<tui::Pages>()),
      list(std::make_shared<tui::List>()),
      infoField(std::make_shared<tui::TextView>()),
      btnAdd(makeMainButton(" [ 添加服务 ] ", 0x006400)),
      btnDel(makeMainButton(" [ 删除选中 ] ", 0x8B0000)),
      btnQuit(makeMainButton(" [ 退出程序 ] ", 0xA9A9A9)),
      menuBar(std::make_shared<tui::Flex>(tui::Flex::Direction::Horizontal)),
      systemd_(systemd),
      environment_(std::move(environment)),
      spawn_(std::move(spawnTask)) {
  list->setBorder(true);
  list->setTitle(" 服务列表 (点击选择) ");
  infoField->setBorder(true);
  infoField->setTitle(" 状态与日志 (Status & Logs) ");
  // The redraw request runs on a task of its own: the text is replaced on the UI thread, and
  // waiting there for the update queue, which only the UI thread serves, would dead-lock.
  infoField->setChangedFunc([this] { spawn([this] { app.queueUpdateDraw([] {}); }); });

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

  refreshServiceList();

  app.setInputCapture([this](const tui::Key& key) {
    const bool ctrlC = isCtrlC(key);
    if (ctrlC) app.stop();
    return ctrlC;
  });
  app.setRoot(pages);
  app.setFocus(list.get());
}

void Tolvane::spawn(std::function<void()> task) {
  try {
    spawn_(std::move(task));
  } catch (const std::system_error&) {
    // No thread to be had: the loading text or the old frame stays until the next event.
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
    tool_.logInfo("[aqua]正在执行: " + line);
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
  unit::ServiceList units = systemd_.listServiceUnits();
  if (units.error) {
    logInfo("[red]无法读取 systemd 目录: " + units.error->text);
    return;
  }
  for (const std::string& name : units.names) list->addItem(name);
  auto show = [this](int, const std::string& mainText) { fetchServiceDetails(mainText); };
  list->setChangedFunc(show);
  list->setSelectedFunc(show);
  if (list->itemCount() > 0) fetchServiceDetails(list->itemText(0));
}

void Tolvane::fetchServiceDetails(const std::string& serviceName) {
  logInfo(kLoading);
  const std::uint64_t generation = queryGeneration_;
  spawn([this, serviceName, generation] {
    std::string text = systemd_.queryDetails(serviceName);
    app.queueUpdateDraw([this, serviceName, generation, text = std::move(text)] {
      // Queries are neither cancelled nor serialised, so an old, slow one may end last; its
      // text must not replace that of the entry the user has moved to since.
      const bool stillCurrent = generation == queryGeneration_ && list->itemCount() > 0 &&
                                list->itemText(list->currentItem()) == serviceName;
      if (!stillCurrent) return;
      infoField->setText(text);
      infoField->scrollToBeginning();
    });
  });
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
    logInfo("[red]创建失败: " + error->text);
    return;
  }
  logInfo("[green]成功创建并启动: " + formData.Name);
  refreshServiceList();
  closeModal();
}

void Tolvane::deleteSelectedService() {
  if (list->itemCount() == 0) {
    logInfo("[red]未选中任何服务");
    return;
  }
  const std::string serviceName = list->itemText(list->currentItem());

  auto modal = std::make_shared<tui::Modal>();
  modal->setBorder(true);
  modal->setBackground(tui::palette::blue);
  modal->setText("危险操作！\n\n确定要停止并【永久删除】服务吗？\n" + serviceName);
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
      logInfo("[red]删除失败: " + error->text);
    } else {
      logInfo("[green]服务已删除: " + serviceName);
      refreshServiceList();
    }
  } else {
    logInfo("[yellow]取消删除操作");
  }
  closeModal();
}

}  // namespace ui
