#pragma once

#include <functional>
#include <string>

#include "process/command.h"

namespace ui {

/// What an overlay laid over the main screen (the new-service form, the delete confirmation)
/// may ask of it; nothing else of the main screen is theirs to touch.
class OverlayHost {
 public:
  /// Replaces the text of the details pane with `markup`.
  virtual void showMessage(const std::string& markup) = 0;
  /// Rebuilds the list; `queryFirstEntry` false keeps a message in the pane.
  virtual void refreshList(bool queryFirstEntry) = 0;
  /// Rebuilds the list under the overlay, which stays open: the message in the pane stays, and
  /// the entry that was current stays current (the first one when it is gone).
  virtual void refreshListKeepingCurrent() = 0;
  /// Takes every overlay off and gives the focus back to the list.
  virtual void closeOverlay() = 0;
  /// Runs a creation or a removal with each of its systemctl calls shown; false when the user
  /// quit meanwhile (the application is then stopped, and the overlay should do nothing more).
  virtual bool runWithProgress(const std::function<void(process::CallWatcher&)>& operation) = 0;

 protected:
  ~OverlayHost() = default;
};

}  // namespace ui
