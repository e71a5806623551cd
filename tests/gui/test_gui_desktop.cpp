// How the GUI meets the desktop, in process: Qt's own dialog texts in Chinese.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include "qt/Desktop.h"
#include "support/GuiFixture.h"
#include "support/TestSupport.h"

using namespace vesk;

// Runs the same checks twice, first with Qt's translation directory and then with an empty
// temporary directory that holds no catalogue; installChineseTranslations must give the same
// Chinese captions either way.
TEST(GuiDesktop, StandardButtonsReadAsOnAChineseDesktop) {
  auto& app = test::qtApp();
  test::TempDir noCatalogue;
  struct Case {
    const char* name;
    QString dir;
    bool fromQt;
  };
  for (const Case& c :
       {Case{"Qt's catalogue", qt::qtTranslationsDir(), true},
        Case{"built-in texts without the catalogue", QString::fromStdString(noCatalogue.str()), false}}) {
    SCOPED_TRACE(c.name);
    QTranslator* t = qt::installChineseTranslations(app, c.dir);
    ASSERT_NE(t, nullptr);
    // An empty filePath means the translator was not loaded from a file, so this tells the
    // catalogue case apart from the built-in texts.
    EXPECT_EQ(!t->filePath().isEmpty(), c.fromQt);
    const struct {
      QMessageBox::StandardButton button;
      const char* text;
    } expected[] = {
        {QMessageBox::Yes, "是(&Y)"},       {QMessageBox::No, "否(&N)"},  {QMessageBox::Ok, "确定"},
        {QMessageBox::Cancel, "取消"},      {QMessageBox::Close, "关闭"}, {QMessageBox::YesToAll, "全是(&A)"},
        {QMessageBox::NoToAll, "全否(&O)"}, {QMessageBox::Retry, "重试"}, {QMessageBox::Ignore, "忽略"}};
    QMessageBox box;
    QMessageBox::StandardButtons all;
    // All nine buttons are ORed into one flag set, so a single box carries them all and each can
    // be looked up.
    for (const auto& e : expected) all |= e.button;
    box.setStandardButtons(all);
    for (const auto& e : expected) EXPECT_EQ(box.button(e.button)->text().toStdString(), e.text);
    // Removing and deleting the translator before the next round keeps the two cases apart; the
    // English "&Yes" check after the loop holds only if both are gone.
    QCoreApplication::removeTranslator(t);
    delete t;
  }
  QMessageBox plain;  // and nothing is left installed
  plain.setStandardButtons(QMessageBox::Yes);
  EXPECT_EQ(plain.button(QMessageBox::Yes)->text().toStdString(), "&Yes");
}
