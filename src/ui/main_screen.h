#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "screen/terminal.h"
#include "tui/application.h"
#include "tui/button.h"
#include "tui/flex.h"
#include "tui/list.h"
#include "tui/pages.h"
#include "tui/text_view.h"
#include "ui/delete_dialog.h"
#include "ui/details_queries.h"
#include "ui/environment.h"
#include "ui/new_service_form.h"
#include "ui/overlay_host.h"
#include "ui/spawn.h"
#include "unit/listing.h"
#include "unit/systemd.h"

namespace ui {

/// The pages: the main screen, and the two overlays laid over it.
inline constexpr const char* pageMain = "main";
inline constexpr const char* pageForm = "form";
inline constexpr const char* pageModal = "modal";

/// The details pane's text for one unit: both outputs under their headings, shown exactly as
/// captured (escaped for the markup), each with a note when it was cut.
std::string displayText(const unit::ServiceDetails& details);

/// The main screen: the service list, the details pane and the three buttons, on a page stack
/// that the new-service form (NewServiceForm) and the delete confirmation (DeleteDialog) are
/// laid over; they reach it only as their OverlayHost.
///
/// Everything here runs on the UI thread, the one that calls run() (or, in tests, feeds
/// events to `app`). The details queries and the redraw requests run as spawned tasks, which
/// reach the widgets only through the application's update queue.
///
/// The object must outlive every task it spawned: tasks still blocked on the update queue
/// after the loop ended keep pointing into it.
class MainScreen final : private OverlayHost {
 public:
  /// Builds the main screen, fills the list (the first entry's details query starts once the
  /// first frame is drawn) and puts the focus on the list. `systemd` must outlive this object.
  MainScreen(screen::Terminal& terminal, unit::Systemd& systemd, Environment environment,
             Spawn spawnTask, tui::Application::Clock clock = std::chrono::steady_clock::now);
  MainScreen(const MainScreen&) = delete;
  MainScreen& operator=(const MainScreen&) = delete;

  /// Runs the event loop until the quit button or Ctrl-C stops it.
  void run() { app.run(); }

  /// Replaces the whole text of the details pane with `msg` (colour markup).
  void logInfo(const std::string& msg);
  /// Rebuilds the list from the unit directory and, unless `queryFirstEntry` is false (a
  /// message in the pane must stay), starts the query of its first entry.
  void refreshServiceList(bool queryFirstEntry = true) {
    fillList(queryFirstEntry, DetailsQueries::Start::Now);
  }
  /// Shows the loading text and queries the unit's details on a background task, started once
  /// the frame with the loading text is drawn; one query at a time: a request made meanwhile ends
  /// the running query and waits (the latest one wins). The result is shown unless another entry
  /// became current or anything else was written to the pane meanwhile.
  void fetchServiceDetails(const std::string& serviceName) {
    fetch(serviceName, DetailsQueries::Start::Now);
  }
  /// Takes every overlay off (page "form", page "modal") and gives the focus to the list.
  void closeModal();
  /// Opens a new, empty new-service form as page "form" (replacing an open one).
  void showAddForm();
  /// Asks, as page "modal", whether to delete the current entry of the list.
  void deleteSelectedService();

  /// Whether the event loop was stopped.
  bool stopped() const { return app.stopped(); }

 private:
  /// The interface tests' way in to the widgets, to look and click; defined by the tests.
  friend struct MainScreenTestSeam;

  // OverlayHost
  void showMessage(const std::string& markup) override { logInfo(markup); }
  void refreshList(bool queryFirstEntry) override { refreshServiceList(queryFirstEntry); }
  void refreshListKeepingCurrent() override {
    fillList(false, DetailsQueries::Start::Now, currentUnit());
  }
  void closeOverlay() override { closeModal(); }
  bool runWithProgress(const std::function<void(process::CallWatcher&)>& operation) override;

  // The long-lived interface objects, created once.
  tui::Application app;
  const std::shared_ptr<tui::Pages> pages;
  const std::shared_ptr<tui::List> list;
  const std::shared_ptr<tui::TextView> infoField;
  const std::shared_ptr<tui::Button> btnAdd;
  const std::shared_ptr<tui::Button> btnDel;
  const std::shared_ptr<tui::Button> btnQuit;
  const std::shared_ptr<tui::Flex> menuBar;

  // The steps of the construction.
  DetailsQueries::Parameters detailsQueriesParameters(tui::Application::Clock clock);
  /// The list beside the details pane, the buttons under them, on the main page.
  void layOut();
  /// A changed details text is drawn even when no event follows.
  void redrawOnDetailsChange();
  /// Insert and Delete act as the buttons; Ctrl-C quits.
  void captureButtonKeys();

  bool spawn(std::function<void()> task);

  /// Rebuilds the list; `current`, when it is listed, becomes the current entry without a query.
  void fillList(bool queryFirstEntry, DetailsQueries::Start start,
                const std::optional<std::string>& current = std::nullopt);
  void fetch(const std::string& serviceName, DetailsQueries::Start start);
  /// The unit of the list's current entry; nothing when the list is empty.
  std::optional<std::string> currentUnit() const;

  unit::Systemd& systemd_;
  Environment environment_;
  Spawn spawn_;
  /// The unit files' names, by the list's rows: the only copy (the list makes each row's text
  /// from it through unit::shownName).
  unit::UnitNames names_;
  /// The overlay shown (or last shown): kept until the next one of its kind replaces it, as its
  /// own handler may be running when it is taken off the page stack.
  std::unique_ptr<NewServiceForm> form_;
  std::unique_ptr<DeleteDialog> deleteDialog_;
  DetailsQueries queries_;
};

}  // namespace ui
