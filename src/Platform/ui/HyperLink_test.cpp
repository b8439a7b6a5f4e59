/*
 * Tests the link on a real static control inside a parent window. The opener is replaced by one
 * that records addresses in m_opened, so no browser starts and a test can compare what a click
 * would have opened. One test drives clicks and the cursor through messages; the other captures
 * the drawn pixels and measures colour, centring and underline.
 */
#include "ui/HyperLink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PixelProbe.h"
#include "ui/Paint.h"
#include "ui/Static.h"
#include "ui/UrlOpener.h"
#include "ui/WindowAttributes.h"

namespace {

// Builds a 100 x 20 centred static at (10, 10) in its parent and subclasses it as a link before
// each test.
class HyperLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    CUrlOpener::SetOpenerForTesting([this](const std::string& url) {
      m_opened.push_back(url);
      return true;
    });
    m_parent = m_parentObject.Create(nullptr, RECT{0, 0, 120, 40}, "", WS_POPUP | WS_VISIBLE);
    m_static = CreateWindowEx(0, "Static", "Click Here", WS_CHILD | WS_VISIBLE | SS_CENTER, 10, 10, 100, 20, m_parent,
                              201, nullptr, nullptr);
    ASSERT_TRUE(m_link.SubclassWindow(m_static));
  }
  void TearDown() override {
    // The recording opener captures `this`, so it must be removed before the fixture is gone.
    CUrlOpener::SetOpenerForTesting(nullptr);
    DiscardThreadMessages();
  }
  void Click(int x, int y) {
    // The coordinates are relative to the control, not to its parent.
    SendMessage(m_static, WM_LBUTTONDOWN, 0, MAKELPARAM(x, y));
    SendMessage(m_static, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  }
  CWindowObject m_parentObject;
  HWND m_parent = nullptr;
  HWND m_static = nullptr;
  CHyperLink m_link;
  std::vector<std::string> m_opened;
};

TEST_F(HyperLinkTest, AClickOpensOnlyWebAddresses) {
  // The static was created without SS_NOTIFY, so finding the bit shows that subclassing added it.
  EXPECT_TRUE(GetWindowLong(m_static, GWL_STYLE) & SS_NOTIFY);
  Click(5, 5);  // no address yet
  struct Row {
    const char* url;
    bool opens;
  } rows[] = {{"https://ads.example.com/offer?id=7", true},
              {"HTTP://ads.example.com/", true},
              {"javascript:alert(1)", false},
              {"file:///etc/passwd", false},
              {"https://ads.example.com/a b", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    m_opened.clear();
    m_link.SetHyperLink(row.url);
    Click(50, 10);
    // A refused address must leave the record empty; an accepted one must arrive once and
    // unchanged, upper-case scheme included.
    EXPECT_EQ(m_opened, row.opens ? std::vector<std::string>{row.url} : std::vector<std::string>{});
  }
  m_opened.clear();
  m_link.SetHyperLink("https://ads.example.com/");
  SendMessage(m_static, WM_LBUTTONDOWN, 0, MAKELPARAM(50, 10));
  // The control is 100 wide, so x = 150 lies outside it and the earlier press must not count as a
  // click.
  SendMessage(m_static, WM_LBUTTONUP, 0, MAKELPARAM(150, 10));  // released outside
  EXPECT_TRUE(m_opened.empty());
  EXPECT_EQ(SendMessage(m_static, WM_SETCURSOR, 0, 0), TRUE);
  EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_HAND));
}

TEST_F(HyperLinkTest, TheLinkDrawsItsLabelInTheLinkColour) {
  m_link.SetLabel("Visit");
  UpdateWindow(m_parent);
  CImage image;
  ASSERT_TRUE(CaptureWindow(m_static, &image));
  // The limits accept a range of blues, since smoothed letter edges mix the link colour with the
  // background.
  const int blue = zbtest::CountPixels(image, {0, 0, 100, 20},
                                       [](const zbtest::Rgb& p) { return p.b > 150 && p.r < 120 && p.g < 170; });
  EXPECT_GT(blue, 15);
  const zbtest::Region ink = zbtest::InkBounds(image, {0, 0, 100, 20}, {240, 240, 240});
  // SS_CENTER puts the middle of the ink near x = 50 in a control 100 wide.
  EXPECT_NEAR((ink.left + ink.right) / 2, 50, 3);
  // The underline: a row of ink as wide as the word, under the letters.
  int longestRow = 0;
  for (int y = ink.top; y < ink.bottom; ++y) {
    longestRow = std::max(longestRow, zbtest::CountInk(image, {0, y, 100, y + 1}, {240, 240, 240}, 20));
  }
  // Letters leave gaps in a row of pixels, so only an underline can fill nearly the whole width of
  // the word.
  EXPECT_GE(longestRow, ink.right - ink.left - 2);
  m_link.UnsubclassWindow();
  EXPECT_TRUE(IsWindow(m_static));
}

}  // namespace
