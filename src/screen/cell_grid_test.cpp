/*
 * Draws into small grids and reads the cells back, so the rules for wide characters, combining
 * marks, clipping and blanking are pinned by their visible result. Text goes in through print,
 * which decodes it and hands each character to put, or through put and fill directly. It comes out
 * through rowText and toString, which skip the right halves of wide characters, and through at
 * where width or style matters. Each test builds its own grids, so none depends on another having
 * run.
 */
#include "screen/cell_grid.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/width.h"

namespace screen {
namespace {

// Both styles differ from each other and from screenStyle, so a style check shows which write a
// cell came from.
const Style kRed{palette::red, palette::black, 0, {}};
const Style kBlue{palette::blue, palette::white, 0, {}};

TEST(Rect, Intersect) {
  EXPECT_EQ((Rect{0, 0, 10, 5}.intersect({5, 2, 10, 10})), (Rect{5, 2, 5, 3}));
  EXPECT_EQ((Rect{0, 0, 10, 5}.intersect({2, 1, 3, 3})), (Rect{2, 1, 3, 3}));
  // Edges are half open: a rectangle starting at x = 10 only touches one covering columns 0 to 9.
  EXPECT_TRUE((Rect{0, 0, 10, 5}.intersect({10, 0, 3, 3})).empty());
  EXPECT_TRUE((Rect{0, 0, 10, 5}.intersect({-5, -5, 3, 3})).empty());
}

TEST(CellGrid, PrintsTextAndWideCharacters) {
  CellGrid grid({8, 2});
  // The result counts cells, not characters or bytes: 1 + 2 + 1 = 4.
  EXPECT_EQ(grid.print(0, 0, "a中b", screenStyle()), 4);
  EXPECT_EQ(grid.rowText(0), "a中b    ");
  EXPECT_EQ(grid.at(1, 0).width, 2);
  EXPECT_EQ(grid.at(2, 0).width, 0);
  EXPECT_EQ(grid.at(2, 0).text, "");
  EXPECT_EQ(grid.toString(), "a中b    \n        ");
}

TEST(CellGrid, PrintStopsAtTheClipAndSkipsControls) {
  CellGrid grid({10, 1});
  // The literal is split after \x1b because the c that follows is a hex digit and would be read as
  // part of the escape. Skipped controls take no column, so a to e fill the five cells and f stops
  // at the clip.
  EXPECT_EQ(grid.print(0, 0,
                       "a\tb\x1b"
                       "c\ndefgh",
                       kRed, {0, 0, 5, 1}),
            5);
  EXPECT_EQ(grid.rowText(0), "abcde     ");
}

TEST(CellGrid, WideCharacterFacingOneFreeCellIsNotDrawn) {
  struct Case {
    const char* name;
    Rect clip;
    int x;
    std::string row;
  };
  const Case cases[] = {
      {"clip edge", {0, 0, 4, 1}, 3, "... .."},
      {"grid edge", {0, 0, 6, 1}, 5, "..... "},
      {"fits", {0, 0, 6, 1}, 4, "....中"},
  };
  for (const Case& c : cases) {
    CellGrid grid({6, 1});
    grid.print(0, 0, "......", screenStyle());
    grid.put(c.x, 0, "中", 2, kRed, c.clip);
    EXPECT_EQ(grid.rowText(0), c.row) << c.name;
    // The left cell takes the new style even when the character does not fit, because put writes a
    // blank there.
    EXPECT_EQ(grid.at(c.x, 0).style, kRed) << c.name;
  }
}

TEST(CellGrid, PrintOfWideCharacterAtTheClipEdgeLeavesABlank) {
  CellGrid grid({6, 1});
  grid.print(0, 0, "xxxxxx", screenStyle());
  // 中 starts at column 2 but needs column 3, which is outside the clip. print still adds its
  // width, reaching 4, then caps the result at the clip's edge, giving 3.
  EXPECT_EQ(grid.print(0, 0, "ab中", kBlue, {0, 0, 3, 1}), 3);
  EXPECT_EQ(grid.rowText(0), "ab xxx");
}

TEST(CellGrid, OverwritingHalfOfAWideCharacterBlanksTheOtherHalf) {
  {
    CellGrid grid({4, 1});
    grid.print(0, 0, "中文", kRed);
    grid.put(1, 0, "x", 1, kBlue, grid.bounds());  // right half of 中
    EXPECT_EQ(grid.rowText(0), " x文");
    EXPECT_EQ(grid.at(0, 0).style, kRed);
    EXPECT_EQ(grid.at(0, 0).width, 1);
  }
  {
    CellGrid grid({4, 1});
    grid.print(0, 0, "中文", kRed);
    grid.put(2, 0, "x", 1, kBlue, grid.bounds());  // left half of 文
    EXPECT_EQ(grid.rowText(0), "中x ");
    EXPECT_EQ(grid.at(3, 0).width, 1);
  }
  {
    CellGrid grid({4, 1});
    grid.print(0, 0, "中文", kRed);
    // Columns 1 and 2 belong to different characters, so both outer halves, at columns 0 and 3,
    // must become blanks.
    grid.put(1, 0, "字", 2, kBlue, grid.bounds());  // straddles both
    EXPECT_EQ(grid.rowText(0), " 字 ");
  }
  {
    CellGrid grid({4, 1});
    grid.print(0, 0, "中文", kRed);
    grid.fill({1, 0, 2, 1}, kBlue);
    EXPECT_EQ(grid.rowText(0), "    ");
    for (int x = 0; x < 4; ++x) EXPECT_EQ(grid.at(x, 0).width, 1) << x;
  }
}

TEST(CellGrid, FillOverHalfOfAWideCharacterKeepsTheOuterHalfsStyle) {
  CellGrid grid({6, 1});
  // Columns 0 and 1 hold 中, column 2 the accented e, columns 3 and 4 文. The fill below covers
  // columns 1 to 3 and so cuts both wide characters.
  grid.print(0, 0, "中e\xCC\x81文", kRed);
  grid.fill({1, 0, 3, 1}, kBlue);
  EXPECT_EQ(grid.rowText(0), "      ");
  EXPECT_EQ(grid.at(0, 0).style, kRed);
  EXPECT_EQ(grid.at(4, 0).style, kRed);
  for (int x = 1; x < 4; ++x) EXPECT_EQ(grid.at(x, 0).style, kBlue) << x;
  for (int x = 0; x < 6; ++x) EXPECT_EQ(grid.at(x, 0).width, 1) << x;
}

TEST(CellGrid, ResizingToTheSameSizeBlanksEveryCell) {
  CellGrid grid({4, 2});
  Style linked = kRed;
  linked.link = "https://example.org/";
  grid.print(0, 0, "中e\xCC\x81", linked);
  grid.print(0, 1, "abcd", kBlue);
  // An unchanged cell count makes resize reuse the cells, so leftover marks, links, zero widths
  // and empty texts must all be reset to match a fresh grid.
  grid.resize({4, 2}, kBlue);
  EXPECT_EQ(grid, CellGrid({4, 2}, kBlue));
  grid.resize({4, 2});
  EXPECT_EQ(grid, CellGrid({4, 2}));
}

TEST(CellGrid, CellsAreEqualOnlyWithEveryMemberEqual) {
  const Cell plain{"a", kRed, 1};
  EXPECT_EQ(plain, (Cell{"a", kRed, 1}));
  EXPECT_NE(plain, (Cell{"b", kRed, 1}));
  // Texts of different length, one a prefix of the other, must differ too; the byte loop alone
  // runs only over the left text.
  EXPECT_NE(plain, (Cell{"ab", kRed, 1}));
  EXPECT_NE(plain, (Cell{"", kRed, 1}));
  EXPECT_NE(plain, (Cell{"a", kBlue, 1}));
  EXPECT_NE(plain, (Cell{"a", kRed, 2}));
  Style bold = kRed;
  bold.attrs = attr::bold;
  EXPECT_NE(plain, (Cell{"a", bold, 1}));
  Style background = kRed;
  background.bg = palette::navy;
  EXPECT_NE(plain, (Cell{"a", background, 1}));
  Style linked = kRed;
  linked.link = "https://example.org/";
  EXPECT_NE(plain, (Cell{"a", linked, 1}));
  EXPECT_EQ((Cell{"a", linked, 1}), (Cell{"a", linked, 1}));
}

TEST(CellGrid, CombiningMarksJoinTheCellOnTheLeft) {
  CellGrid grid({4, 1});
  EXPECT_EQ(grid.print(0, 0,
                       "e\xCC\x81"
                       "中\xE2\x80\x8B"
                       "x",
                       screenStyle()),
            4);
  EXPECT_EQ(grid.at(0, 0).text, "e\xCC\x81");
  // The zero-width character arrives at column 3, whose left neighbour is the empty right half, so
  // put steps back once more to column 1.
  EXPECT_EQ(grid.at(1, 0).text, "中\xE2\x80\x8B");
  EXPECT_EQ(grid.at(3, 0).text, "x");
  // A mark at the first column has nothing to join and is dropped.
  grid.put(0, 0, "\xCC\x81", 0, kRed, grid.bounds());
  EXPECT_EQ(grid.rowText(0),
            "e\xCC\x81"
            "中\xE2\x80\x8B"
            "x");
}

std::string marks(int n, const std::string& mark = "\xCC\x81") {
  std::string out;
  for (int i = 0; i < n; ++i) out += mark;
  return out;
}

TEST(CellGrid, ACellKeepsAFewMarksAndTheTextAfterThemShows) {
  struct Case {
    int marks;
    int kept;
  };
  // The cases sit on both sides of the limit, plus a count far beyond it.
  const Case cases[] = {{0, 0},
                        {1, 1},
                        {maxMarksPerCell, maxMarksPerCell},
                        {maxMarksPerCell + 1, maxMarksPerCell},
                        {100000, maxMarksPerCell}};
  for (const Case& c : cases) {
    for (const std::string& base : {std::string("e"), std::string("中")}) {
      const std::string what = base + " + " + std::to_string(c.marks) + " marks";
      const int width = textWidth(base);
      CellGrid grid({10, 1});
      // Marks add no width, so "after" begins right behind the base however many marks were given.
      EXPECT_EQ(grid.print(0, 0, base + marks(c.marks) + "after", screenStyle()), width + 5)
          << what;
      EXPECT_EQ(grid.at(0, 0).text, base + marks(c.kept)) << what;
      EXPECT_EQ(grid.rowText(0), base + marks(c.kept) + "after" + std::string(5 - width, ' '))
          << what;
      // A character put whole, marks and all (as a field draws it), is bounded the same way.
      grid.put(width + 5, 0, base + marks(c.marks, "\xE2\x80\x8D"), width, screenStyle(),
               grid.bounds());
      EXPECT_EQ(grid.at(width + 5, 0).text, base + marks(c.kept, "\xE2\x80\x8D")) << what;
      // Marks added one by one to a full cell are dropped.
      grid.put(width + 5 + width, 0, "\xCC\x82", 0, screenStyle(), grid.bounds());
      // The extra mark joins only while there is room: a cell with 1 mark gets a second, one with
      // 8 stays as it is.
      const std::string expectedLast =
          base + marks(c.kept, "\xE2\x80\x8D") + (c.kept < maxMarksPerCell ? "\xCC\x82" : "");
      EXPECT_EQ(grid.at(width + 5, 0).text, expectedLast) << what;
    }
  }
}

TEST(CellGrid, WritesOutsideTheGridOrClipAreDropped) {
  CellGrid grid({3, 2});
  // Starting at column -1 loses only the a; b, c and d land in columns 0 to 2.
  grid.print(-1, 0, "abcd", screenStyle());
  grid.print(0, 5, "zzz", screenStyle());
  grid.put(1, 1, "q", 1, kRed, {0, 0, 1, 2});
  // Combining marks on rows above and below the grid (a dialog taller than a tiny screen).
  grid.print(0, 5, "e\u0301", screenStyle());
  grid.print(0, -1, "e\u0301", screenStyle());
  // Row 2 is the first one below the grid. put has to check the row before it looks at the left
  // neighbour, since at throws for an index past the cells.
  grid.put(1, 2, "\u0301", 0, screenStyle(), grid.bounds());
  EXPECT_EQ(grid.toString(), "bcd\n   ");
}

TEST(CellGrid, InvalidBytesShowAsReplacementCharacter) {
  CellGrid grid({3, 1});
  // The split keeps b, a hex digit, out of the \xFF escape. print stores the replacement
  // character's three bytes instead of the raw byte.
  grid.print(0, 0,
             "a\xFF"
             "b",
             screenStyle());
  EXPECT_EQ(grid.rowText(0),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace screen
