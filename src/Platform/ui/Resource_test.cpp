/*
 * Checks the resource calls against the real process-wide table. The first test registers bytes,
 * looks them up by several spellings of type and name and removes them again. The second loads one
 * generated 48x48 icon at different sizes, then tries the cases that must give null, and ends with
 * a stock cursor.
 */
#include "ui/Resource.h"

#include <gtest/gtest.h>

#include <vector>

#include "ui/Icon.h"

namespace {

std::vector<uint8_t> Bmp(int width, int height) {
  CImage image;
  image.Create(width, height);
  std::vector<uint8_t> bytes;
  image.EncodeBmp(bytes);
  return bytes;
}

TEST(ResourceTest, RegisteredBytesAreFoundByTypeAndName) {
  static const uint8_t data[] = {1, 2, 3};
  ASSERT_TRUE(RegisterResource("PNG", MAKEINTRESOURCE(205), data, sizeof(data)));
  // Texts match in either case and "#205" equals id 205, but the same id under another type is a
  // miss.
  struct Row {
    const char* name;
    LPCSTR type;
    LPCSTR resource;
    bool found;
  } rows[] = {{"by id", "PNG", MAKEINTRESOURCE(205), true},
              {"by text id", "png", "#205", true},
              {"other id", "PNG", MAKEINTRESOURCE(206), false},
              {"other type", RT_RCDATA, MAKEINTRESOURCE(205), false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HRSRC found = FindResource(nullptr, row.resource, row.type);
    EXPECT_EQ(found != nullptr, row.found);
    if (!found) continue;
    EXPECT_EQ(SizeofResource(nullptr, found), 3u);
    // The same pointer comes back: the table borrows the bytes and does not copy them.
    EXPECT_EQ(LockResource(LoadResource(nullptr, found)), data);
  }
  UnregisterResource("PNG", MAKEINTRESOURCE(205));
  EXPECT_EQ(FindResource(nullptr, MAKEINTRESOURCE(205), "PNG"), nullptr);
}

TEST(ResourceTest, IconsLoadAtTheAskedOrTheSystemSize) {
  // Static, because the registrations below are not undone and the table keeps pointing at these
  // bytes after the test returns.
  static const std::vector<uint8_t> icon = Bmp(48, 48);
  static const uint8_t garbage[] = {0, 1, 2, 3, 4, 5};
  RegisterResource(RT_ICON, MAKEINTRESOURCE(211), icon.data(), icon.size());
  RegisterResource(RT_ICON, MAKEINTRESOURCE(212), garbage, sizeof(garbage));
  struct Row {
    const char* name;
    int width;
    UINT flags;
    int expected;  // 0: no icon
  } rows[] = {{"own size", 0, 0, 48}, {"small", 16, 0, 16}, {"system size", 0, LR_DEFAULTSIZE, 32}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HICON loaded =
        static_cast<HICON>(LoadImage(nullptr, MAKEINTRESOURCE(211), IMAGE_ICON, row.width, row.width, row.flags));
    ASSERT_NE(loaded, nullptr);
    CImage image;
    ASSERT_TRUE(GetIconImage(loaded, &image));
    EXPECT_EQ(image.GetWidth(), row.expected);
    DestroyIcon(loaded);
  }
  EXPECT_EQ(LoadImage(nullptr, MAKEINTRESOURCE(212), IMAGE_ICON, 0, 0, 0), nullptr);    // does not decode
  EXPECT_EQ(LoadImage(nullptr, MAKEINTRESOURCE(213), IMAGE_ICON, 0, 0, 0), nullptr);    // missing
  EXPECT_EQ(LoadImage(nullptr, MAKEINTRESOURCE(211), IMAGE_CURSOR, 0, 0, 0), nullptr);  // another type
  HCURSOR hand = LoadCursor(nullptr, IDC_HAND);
  EXPECT_NE(hand, nullptr);
  // A stock cursor is shared: asking twice gives one handle, and DestroyIcon refuses it.
  EXPECT_EQ(LoadCursor(nullptr, IDC_HAND), hand);
  EXPECT_FALSE(DestroyIcon(hand));  // stock
}

}  // namespace
