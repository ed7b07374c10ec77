#include "tui/pages.h"

#include <algorithm>
#include <optional>

namespace tui {

void Pages::addPage(const std::string& name, std::shared_ptr<Widget> item, bool resize,
                    bool visible) {
  removePage(name);
  pages_.push_back({name, std::move(item), resize, visible});
}

void Pages::removePage(const std::string& name) {
  std::erase_if(pages_, [&](const Page& p) { return p.name == name; });
}

bool Pages::hasPage(const std::string& name) const { return page(name) != nullptr; }

void Pages::switchToPage(const std::string& name) {
  for (Page& p : pages_) p.visible = p.name == name;
}

const Pages::Page* Pages::find(const std::string& name) const {
  const auto it =
      std::find_if(pages_.begin(), pages_.end(), [&](const Page& p) { return p.name == name; });
  return it == pages_.end() ? nullptr : &*it;
}

std::shared_ptr<Widget> Pages::page(const std::string& name) const {
  const Page* p = find(name);
  return p != nullptr ? p->item : nullptr;
}

std::vector<std::string> Pages::pageNames() const {
  std::vector<std::string> names;
  for (const Page& p : pages_) names.push_back(p.name);
  return names;
}

bool Pages::isVisible(const std::string& name) const {
  const Page* p = find(name);
  return p != nullptr && p->visible;
}

void Pages::draw(screen::CellGrid& grid, const Widget* focused) {
  // A page's handler may add or remove pages later; the copy keeps this frame's items alive.
  const std::vector<Page> pages = pages_;
  for (const Page& p : pages) {
    if (!p.visible) continue;
    if (p.resize) p.item->setRect(rect_);
    // A cursor placed by a page below is shown only where this one leaves that page visible:
    // a field covered by a dialog shows no cursor on the dialog's frame.
    if (const std::optional<screen::Point> cursor = grid.cursor();
        cursor && p.item->hitTest(*cursor)) {
      grid.setCursor(std::nullopt);
    }
    p.item->draw(grid, focused);
  }
}

bool Pages::handleMouse(const screen::MouseEvent& event, const SetFocus& setFocus) {
  // The topmost page whose item claims the point gets the action and nothing below sees it,
  // even if it does not use it: a point inside an overlay's box belongs to the overlay. Outside
  // every overlay's box the action falls through to the pages below.
  for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) {
    if (!it->visible || !it->item->hitTest(event.pos)) continue;
    const std::shared_ptr<Widget> item = it->item;  // the handler may remove its own page
    return item->handleMouse(event, setFocus);
  }
  return false;
}

bool Pages::containsFocus(const Widget* focused) const {
  if (focused == this) return true;
  return std::any_of(pages_.begin(), pages_.end(),
                     [&](const Page& p) { return p.item->containsFocus(focused); });
}

}  // namespace tui
