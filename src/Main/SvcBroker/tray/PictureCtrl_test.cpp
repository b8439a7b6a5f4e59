/*
 * Exercises the picture control from outside, on a live static window and through real messages.
 * The fixture subclasses the static, writes image files into a temporary folder, and replaces the
 * URL opener with one that only records addresses. Tests change the control through its setters,
 * then look at what can be observed: the rectangle FitImage returns, pixels captured after a
 * forced paint, the recorded addresses, or the tooltip's own answers. The pixel positions expected
 * follow from the fixture's window size and the control's two-pixel margin, so changing either
 * means working them out again.
 */
#include "tray/PictureCtrl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PixelProbe.h"
#include "imaging/ImageTestFiles.h"
#include "ui/Icon.h"
#include "ui/Paint.h"
#include "ui/Static.h"
#include "ui/Tooltip.h"
#include "ui/UrlOpener.h"
#include "ui/WindowAttributes.h"

namespace {

using zbtest::AllNear;
using zbtest::Rgb;

// The popup's picture: a black-rectangle static inside a shown parent,
// 104 x 84 so that the drawing box is 100 x 80 at (2, 2).
class PictureCtrlTest : public testing::Test {
 protected:
  static constexpr int kWidth = 104;
  static constexpr int kHeight = 84;

  void SetUp() override {
    // The lambda captures the fixture, so TearDown has to take it out again before the fixture is
    // destroyed.
    CUrlOpener::SetOpenerForTesting([this](const std::string& url) {
      m_opened.push_back(url);
      return true;
    });
    m_parent = m_parentObject.Create(nullptr, RECT{0, 0, 200, 120}, "", WS_POPUP | WS_VISIBLE);
    m_static = CreateWindowEx(0, "Static", "", WS_CHILD | WS_VISIBLE | SS_BLACKRECT, 10, 10, kWidth, kHeight, m_parent,
                              1188, nullptr, nullptr);
    ASSERT_TRUE(m_picture.SubclassWindow(m_static));
    // Named after the running test, so equal file names in different tests do not meet.
    m_folder = std::filesystem::temp_directory_path() / testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(m_folder);
  }
  void TearDown() override {
    CUrlOpener::SetOpenerForTesting(nullptr);
    DiscardThreadMessages();
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }

  // A file `name` holding a `width` x `height` BMP of one colour.
  std::string SolidBmp(const std::string& name, int width, int height, Rgb color) {
    CImage image;
    EXPECT_TRUE(image.Create(width, height));
    uint8_t* pixel = image.GetPixels();
    // Four bytes per pixel in the order blue, green, red; the fourth keeps what Create put there.
    // The single run over width * height pixels relies on rows without padding.
    for (int i = 0; i < width * height; ++i, pixel += 4) {
      pixel[0] = static_cast<uint8_t>(color.b);
      pixel[1] = static_cast<uint8_t>(color.g);
      pixel[2] = static_cast<uint8_t>(color.r);
    }
    const std::string path = (m_folder / name).string();
    EXPECT_TRUE(image.SaveBmp(path.c_str()));
    return path;
  }

  // The bytes are stored as given whatever the name says, so a test can make extension and content
  // disagree. The temporary stream closes at the end of its statement, so the file is complete
  // when the path is returned.
  std::string WriteFile(const std::string& name, const imaging_test::Bytes& bytes) {
    const std::string path = (m_folder / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  CImage Painted() {
    // SetImage and ClearImage only invalidate the control; the pending paint has to run before the
    // pixels are read.
    UpdateWindow(m_parent);
    CImage image;
    EXPECT_TRUE(CaptureWindow(m_static, &image));
    return image;
  }

  // The press is what opens the target. The release only goes to the tooltip and on to the static,
  // so one click must give one opening.
  void Click() {
    SendMessage(m_static, WM_LBUTTONDOWN, 0, MAKELPARAM(20, 20));
    SendMessage(m_static, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
  }

  // Members are destroyed in reverse order, so m_picture goes before m_parentObject.
  CWindowObject m_parentObject;
  HWND m_parent = nullptr;
  HWND m_static = nullptr;
  CPictureControl m_picture;
  std::filesystem::path m_folder;
  std::vector<std::string> m_opened;
};

TEST_F(PictureCtrlTest, FitImageShrinksToTheBoxKeepingProportionsAndNeverEnlarges) {
  // The popup's box: 180 wide, images at most 144 high.
  const RECT popupBox{10, 20, 190, 200};
  // The popup box is 180 high but images are centred within 144: the 100 x 50 one gets top 20 +
  // (144 - 50) / 2 = 67, not 85. The 360 x 100 one has aspect 3.6 against 180 / 144 = 1.25, so the
  // width decides: scale 0.5, size 180 x 50.
  struct Row {
    const char* name;
    int width, height;
    RECT box;
    bool fixedHeight;
    RECT expected;
    int maxHeightAfter;
  } rows[] = {
      // The float scale 144 / 300 times 300 is 144 in single precision,
      // 143.99999 (truncated to 143) if the product were taken in double.
      {"square fits the height, at the box's top", 300, 300, popupBox, true, {28, 20, 172, 164}, 144},
      {"small image keeps its size, centred", 100, 50, popupBox, true, {50, 67, 150, 117}, 144},
      {"wide image fits the width", 360, 100, popupBox, true, {10, 67, 190, 117}, 144},
      {"tall image fits the height", 100, 288, popupBox, true, {75, 20, 125, 164}, 144},
      {"without the fixed flag the box's height counts", 200, 200, RECT{0, 0, 100, 50}, false, {25, 0, 75, 50}, 50},
      {"a box of nothing gives nothing", 10, 10, RECT{0, 0, 0, 0}, false, {0, 0, 0, 0}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without the fixed flag FitImage overwrites the stored maximum, so it is set again for each
    // row; otherwise one row's box height could carry over into the next.
    m_picture.SetMaxImageHeight(144);
    m_picture.SetFixedHeight(row.fixedHeight);
    const RECT fitted = m_picture.FitImage(row.width, row.height, row.box);
    EXPECT_EQ(fitted.left, row.expected.left);
    EXPECT_EQ(fitted.top, row.expected.top);
    EXPECT_EQ(fitted.right, row.expected.right);
    EXPECT_EQ(fitted.bottom, row.expected.bottom);
    EXPECT_EQ(m_picture.GetMaxImageHeight(), row.maxHeightAfter);
  }
}

TEST_F(PictureCtrlTest, ImageFormatFollowsTheExtensionWithoutRegardToCase) {
  // Only the text after the last dot counts: "a.b.Png" gives "Png", while "dir.png/file" gives
  // "png/file", which matches nothing. Without a dot the whole path is compared, which is why
  // plain "png" is a PNG.
  struct Row {
    const char* path;
    EImageFormat format;
  } rows[] = {
      {"/ads/banner.JPEG", ImageFormatJpeg},
      {"banner.jpg", ImageFormatJpeg},
      {"a.b.Png", ImageFormatPng},
      {"x.gif", ImageFormatGif},
      {"x.bmp", ImageFormatBmp},
      {"x.ico", ImageFormatIco},
      {"x.wbmp", ImageFormatWbmp},
      {"x.wmf", ImageFormatWmf},
      {"x.EMF", ImageFormatWmf},
      {"banner", ImageFormatUnknown},
      {"png", ImageFormatPng},
      {"x.tiff", ImageFormatUnknown},
      {"", ImageFormatUnknown},
      {"dir.png/file", ImageFormatUnknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(CPictureControl::ImageFormatFromPath(row.path), row.format);
  }

  // The extension decides: a JPEG named in capitals loads, a PNG named as a
  // BMP does not, and a name without a dot leaves it to the content.
  const imaging_test::Bytes jpeg = imaging_test::EncodeJpeg(8, 6);
  const imaging_test::Bytes png = imaging_test::EncodePng(8, 6);
  m_picture.SetImage(WriteFile("ad.JPG", jpeg).c_str());
  EXPECT_EQ(m_picture.GetImage().GetFormat(), ImageFormatJpeg);
  m_picture.SetImage(WriteFile("ad.bmp", png).c_str());
  // The JPEG shown before must be gone too: SetImage clears the old image before it tries to load,
  // and records the path even when loading fails.
  EXPECT_FALSE(m_picture.GetImage().IsValid());
  EXPECT_EQ(m_picture.GetImagePath(), (m_folder / "ad.bmp").string());
  m_picture.SetImage(WriteFile("ad", png).c_str());
  EXPECT_EQ(m_picture.GetImage().GetFormat(), ImageFormatPng);
  // A null path returns before anything is cleared or stored, so the previous path stays.
  m_picture.SetImage(nullptr);
  EXPECT_EQ(m_picture.GetImagePath(), (m_folder / "ad").string());
}

TEST_F(PictureCtrlTest, PaintFillsTheBackgroundAndDrawsTheImageCentred) {
  const Rgb background{240, 240, 230};
  const Rgb red{200, 20, 20};
  // The setter stores the colour without invalidating the control, so it comes before the first
  // paint.
  m_picture.SetBackgroundColor(RGB(240, 240, 230));

  // Before any image, and for a file that does not load: only background.
  EXPECT_TRUE(AllNear(Painted(), {0, 0, kWidth, kHeight}, background));
  m_picture.SetImage((m_folder / "missing.png").string().c_str());
  EXPECT_TRUE(AllNear(Painted(), {0, 0, kWidth, kHeight}, background));

  // 40 x 20 fits the 100 x 80 box as it is: at (2 + 30, 2 + 30).
  m_picture.SetImage(SolidBmp("ad.BMP", 40, 20, red).c_str());
  // The four background strips around the image cover the rest of the control, so a picture
  // shifted or enlarged by a pixel would show up in one of them.
  CImage painted = Painted();
  EXPECT_TRUE(AllNear(painted, {32, 32, 72, 52}, red));
  EXPECT_TRUE(AllNear(painted, {0, 0, kWidth, 32}, background));
  EXPECT_TRUE(AllNear(painted, {0, 52, kWidth, kHeight}, background));
  EXPECT_TRUE(AllNear(painted, {0, 32, 32, 52}, background));
  EXPECT_TRUE(AllNear(painted, {72, 32, kWidth, 52}, background));

  // 200 x 200 shrinks to the box's height: 80 x 80 at (12, 2).
  m_picture.SetImage(SolidBmp("big.bmp", 200, 200, red).c_str());
  painted = Painted();
  // The image spans columns 12 to 92. The checks stop a pixel short on both sides of each vertical
  // edge, where scaling may blend the colours.
  EXPECT_TRUE(AllNear(painted, {13, 3, 91, 81}, red));
  EXPECT_TRUE(AllNear(painted, {0, 0, 11, kHeight}, background));
  EXPECT_TRUE(AllNear(painted, {93, 0, kWidth, kHeight}, background));

  m_picture.ClearImage();
  EXPECT_TRUE(AllNear(Painted(), {0, 0, kWidth, kHeight}, background));
}

TEST_F(PictureCtrlTest, ClickOpensTheTargetOnlyWhenItIsAWebAddress) {
  Click();  // no target yet
  EXPECT_TRUE(m_opened.empty());
  // The control passes any non-empty target to ShellExecute, so the refusals are expected there,
  // before the recording opener is reached. The scheme is matched without regard to case.
  struct Row {
    const char* target;
    bool opens;
  } rows[] = {{"https://ads.example.com/offer?id=7", true},
              {"HTTP://ads.example.com/", true},
              {"file:///etc/passwd", false},
              {"javascript:alert(1)", false},
              {"/usr/bin/xterm", false},
              {"https://ads.example.com/a b", false},
              {"http://ads.example.com/;$(reboot)\n", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    m_opened.clear();
    m_picture.SetTarget(row.target);
    Click();
    // Comparing the whole list also checks that the address arrives unaltered and only once.
    EXPECT_EQ(m_opened, row.opens ? std::vector<std::string>{row.target} : std::vector<std::string>{});
  }
}

TEST_F(PictureCtrlTest, SubclassedStaticHearsClicksShowsTheHandAndCarriesTheTooltip) {
  // The static was created without SS_NOTIFY, so the bit can only come from subclassing.
  EXPECT_TRUE(GetWindowLongPtr(m_static, GWL_STYLE) & SS_NOTIFY);
  // Cleared first, so that the cursor found afterwards must have been set by the message.
  SetCursor(nullptr);
  EXPECT_EQ(SendMessage(m_static, WM_SETCURSOR, reinterpret_cast<WPARAM>(m_static), 0), 0);
  // The stock hand is what SubclassWindow falls back to when the module has no hand cursor of its
  // own.
  EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_HAND));

  const HWND tooltip = m_picture.GetTooltip();
  ASSERT_NE(tooltip, nullptr);
  EXPECT_EQ(SendMessage(tooltip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 1000);
  EXPECT_EQ(SendMessage(tooltip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 10000);
  EXPECT_EQ(SendMessage(tooltip, TTM_GETMAXTIPWIDTH, 0, 0), 300);

  // The caption comes from the advertising server and stays plain text.
  const std::string caption = "Save 50% & more <b>today</b>";
  m_picture.SetTooltipText(caption);
  char text[80] = {};
  // The tooltip finds its tool by window and id together, so the id here must equal the control's
  // kToolId.
  TOOLINFO tool;
  tool.hwnd = m_static;
  tool.uId = 1;
  tool.lpszText = text;
  SendMessage(tooltip, TTM_GETTEXT, sizeof(text), reinterpret_cast<LPARAM>(&tool));
  EXPECT_EQ(std::string(text), caption);

  // The tooltip belongs to the control's window and goes with it.
  DestroyWindow(m_static);
  EXPECT_FALSE(IsWindow(tooltip));
  // WM_DESTROY resets the handle, which keeps the control's destructor from destroying a window
  // that is already gone.
  EXPECT_EQ(m_picture.GetTooltip(), nullptr);
}

}  // namespace
