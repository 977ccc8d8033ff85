// The Qt backend, offscreen, with the theme's real fonts: a combo's
// drop-down keeps to the combo's width and shows its items' indents; its
// box shows the chosen entry as the entry shows itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "platform/duilib/UIlib.h"
#include "platform/duilib/qt/LayoutWindow.h"
#include "platform/duilib/qt/Painter.h"
#include "platform/duilib/qt/QtBackend.h"
#include "platform/duilib/qt/Theme.h"
#include "tests/support/TempDir.h"

using orvo::ui::qt::QtBackend;

namespace {

const std::wstring kSkin = L"" ORVO_TEST_SKIN_DIR;

class QtTextRoomTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "platform_duilib_qt_text_room_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    orvo::ui::qt::Theme::Get().SetFile(kSkin + L"theme.xml");
    QtBackend::Install();
  }

  // A window of this layout markup, shown.
  HWND Open(orvo::ui::qt::LayoutWindow& w) {
    HWND h = w.CreateDuiWindow(nullptr, L"Room", 0, 0);
    EXPECT_NE(h, nullptr);
    w.ShowWindow(true, true);
    QtBackend::Instance().ProcessPending(30);
    return h;
  }
  std::wstring WriteLayout(const char* markup) {
    const std::filesystem::path file = dir_ / "Layout.xml";
    std::ofstream(file) << markup;
    return file.wstring();
  }

  orvo::testing::TempDir dir_{"qt-text-room"};
};

TEST_F(QtTextRoomTest, ADropDownIsAsWideAsItsComboAndShowsTheIndents) {
  orvo::ui::qt::LayoutWindow w(WriteLayout(R"(<Window size="320,120">
  <VerticalLayout inset="20,20,20,20">
    <ComboEx name="cmb" width="220">
      <ListLabelElement text="Company"/>
      <ListLabelElement text="Engineering" indent="16"/>
      <ListLabelElement text="North region field sales, key accounts and distribution partners" indent="32"/>
      <ListLabelElement text="R&amp;D" indent="32"/>
    </ComboEx>
  </VerticalLayout>
</Window>)"));
  const HWND h = Open(w);
  CControlUI* combo = w.GetPaintManager()->FindControl(L"cmb");
  ASSERT_NE(combo, nullptr);
  const RECT rc = combo->GetPos();
  int popupWidth = 0;
  QStringList texts, tips;
  QTimer::singleShot(50, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    popupWidth = menu->width();
    for (QAction* a : menu->actions()) {
      texts << a->text();
      tips << (a->toolTip() == a->text() ? QString() : a->toolTip());
    }
    QTest::keyClick(menu, Qt::Key_Escape);
  });
  const POINT centre{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  QTest::mouseClick(QtBackend::Instance().GetWidget(h), Qt::LeftButton, {}, QtBackend::Instance().ClientToWidget(h, centre));
  QtBackend::Instance().ProcessPending(10);

  EXPECT_EQ(popupWidth, rc.right - rc.left);
  ASSERT_EQ(texts.size(), 4);
  auto lead = [](const QString& s) { return s.size() - QString(s).remove(QRegularExpression("^ +")).size(); };
  EXPECT_EQ(texts[0], "Company");
  EXPECT_GT(lead(texts[1]), 0);
  EXPECT_EQ(texts[1].trimmed(), "Engineering");
  EXPECT_GT(lead(texts[2]), lead(texts[1]));
  // Too long for the combo: cut, whole as the tool tip.
  EXPECT_TRUE(texts[2].endsWith(QChar(0x2026))) << texts[2].toStdString();
  EXPECT_EQ(tips[2], "North region field sales, key accounts and distribution partners");
  EXPECT_TRUE(tips[0].isEmpty());  // a text that fits has no tip of its own
  // "&&" shows one ampersand, not a shortcut letter.
  EXPECT_EQ(texts[3].trimmed(), "R&&D");
  EXPECT_EQ(lead(texts[3]), lead(texts[2]));
  // Nothing was chosen.
  EXPECT_EQ(static_cast<CComboUI*>(combo->GetInterface(L"Combo"))->GetCurSel(), -1);
  DestroyWindow(h);
}

// A translated entry reads translated in the box too, as in the drop-down;
// an entry shown as it is stays as it is.
TEST_F(QtTextRoomTest, TheBoxShowsTheChosenEntryAsTheEntryShowsItself) {
  std::ofstream(dir_ / "Language.txt") << "All results=Alle Ergebnisse\n14/Page=14/Seite\n";
  ASSERT_TRUE(CTranslateManager::LoadLanguageFile((dir_ / "Language.txt").wstring().c_str()));
  orvo::ui::qt::LayoutWindow w(WriteLayout(R"(<Window size="320,120">
  <VerticalLayout inset="20,20,20,20">
    <ComboEx name="cmb" width="220">
      <ListLabelElement text="All results" autotranstext="true"/>
      <ListLabelElement text="14/Page"/>
    </ComboEx>
  </VerticalLayout>
</Window>)"));
  const HWND h = Open(w);
  auto* combo = static_cast<CComboUI*>(w.GetPaintManager()->FindControl(L"cmb")->GetInterface(L"Combo"));
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(orvo::ui::qt::ComboShownText(combo), CDuiString());
  combo->SelectItem(0, false, false);
  EXPECT_EQ(orvo::ui::qt::ComboShownText(combo), CDuiString(L"Alle Ergebnisse"));
  // What the program reads of the combo stays the entry's own text.
  EXPECT_EQ(combo->GetText(), CDuiString(L"All results"));
  combo->SelectItem(1, false, false);
  EXPECT_EQ(orvo::ui::qt::ComboShownText(combo), CDuiString(L"14/Page"));
  CTranslateManager::Clear();
  DestroyWindow(h);
}

}  // namespace
