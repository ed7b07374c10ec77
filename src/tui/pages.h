#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tui/widget.h"

namespace tui {

/// A stack of named pages drawn bottom to top; a page hides the terminal cursor that a page below
/// placed where it covers (its item's hitTest). Adding a page under an existing name removes
/// the old one first; the new one goes on top. A mouse action goes to the topmost visible page
/// whose item's hitTest contains the point, else to the pages below.
class Pages : public Widget {
 public:
  /// resize: the item is sized to the whole of this widget; else it keeps its own rect.
  void addPage(const std::string& name, std::shared_ptr<Widget> item, bool resize, bool visible);
  void removePage(const std::string& name);
  bool hasPage(const std::string& name) const;
  /// Makes `name` the only visible page.
  void switchToPage(const std::string& name);
  std::shared_ptr<Widget> page(const std::string& name) const;
  /// Names bottom to top.
  std::vector<std::string> pageNames() const;
  bool isVisible(const std::string& name) const;

  void draw(screen::CellGrid& grid, const Widget* focused) override;
  bool handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) override;
  bool containsFocus(const Widget* focused) const override;

 private:
  struct Page {
    std::string name;
    std::shared_ptr<Widget> item;
    bool resize;
    bool visible;
  };
  const Page* find(const std::string& name) const;

  std::vector<Page> pages_;
};

}  // namespace tui
