/*
 * Turns the cells of a terminal session into the text of the main screen's panes and into button
 * positions. Each reader builds a MainLayout from the session's size and takes the rows from 1 up
 * to, but not including, frameBottom(), leaving out the frame columns on both sides. The two waits
 * pass such a reader to the session's waitFor inside a predicate, so the screen is read again at
 * each check.
 */
#include "main_screen.h"

#include <algorithm>
#include <sstream>

namespace e2e {

namespace {

// For a string of blanks only, or an empty one, find_last_not_of gives npos; npos + 1 wraps to 0
// and everything is erased.
std::string trimRight(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string joined(const std::vector<std::string>& v) {
  std::ostringstream out;
  out << "{";
  for (size_t i = 0; i < v.size(); ++i) out << (i ? ", " : "") << '"' << v[i] << '"';
  out << "}";
  return out.str();
}

}  // namespace

const char* tolvaneBinary() { return TOLVANE_BINARY; }

std::pair<int, int> MainLayout::buttonColumns(int button) const {
  // Quit takes what the two divisions leave over, so the buttons cover the row without gaps: at
  // width 80 they span 0-25, 26-52 and 53-79.
  int add = width / 3;
  int del = (width - add) / 2;
  switch (button) {
    case 0:
      return {0, add - 1};
    case 1:
      return {add, add + del - 1};
    default:
      return {add + del, width - 1};
  }
}

Pos MainLayout::buttonCentre(int button) const {
  auto [first, last] = buttonColumns(button);
  return {buttonRow(), (first + last) / 2};
}

std::string detailsText(const TerminalSession& t) {
  MainLayout l(t);
  std::string out;
  for (int r = 1; r < l.frameBottom(); ++r)
    out += t.text(r, l.detailsLeft() + 1, l.detailsRight() - l.detailsLeft() - 1);
  return out;
}

std::vector<std::string> detailsLines(const TerminalSession& t) {
  MainLayout l(t);
  std::vector<std::string> out;
  for (int r = 1; r < l.frameBottom(); ++r)
    out.push_back(
        trimRight(t.text(r, l.detailsLeft() + 1, l.detailsRight() - l.detailsLeft() - 1)));
  return out;
}

std::vector<std::string> listEntries(const TerminalSession& t) {
  MainLayout l(t);
  std::vector<std::string> out;
  for (int r = 1; r < l.frameBottom(); ++r) {
    std::string row = trimRight(t.text(r, l.listLeft() + 1, l.listRight() - l.listLeft() - 1));
    // Blank rows are dropped, so an index in the result need not be a screen row.
    if (!row.empty()) out.push_back(row);
  }
  return out;
}

bool listShows(const TerminalSession& t, const std::string& name) {
  const std::vector<std::string> entries = listEntries(t);
  return std::find(entries.begin(), entries.end(), name) != entries.end();
}

::testing::AssertionResult waitForDetails(TerminalSession& t, const std::string& needle) {
  return t.waitFor([&] { return detailsText(t).find(needle) != std::string::npos; },
                   "\"" + needle + "\" in the details pane");
}

::testing::AssertionResult waitForListEntries(TerminalSession& t,
                                              const std::vector<std::string>& entries) {
  // The whole list must match, in order and without extra entries.
  return t.waitFor([&] { return listEntries(t) == entries; },
                   "the list to show " + joined(entries) + " (it shows " + joined(listEntries(t)) +
                       " when waiting starts)");
}

}  // namespace e2e
