// How the GUI meets the desktop, in process: Qt's own dialog texts in Chinese.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include "qt/Desktop.h"
#include "support/QtTestApp.h"
#include "support/TestSupport.h"

using namespace vesk;

TEST(GuiDesktop, StandardButtonsReadAsOnAChineseDesktop) {
  auto& app = test::qtTestApp();
  test::TempDir noCatalogue;
  struct Case {
    const char* name;
    QString dir;
    bool fromQt;
  };
  for (const Case& c : {Case{"Qt's catalogue", qt::qtTranslationsDir(), true},
                        Case{"built-in texts without the catalogue", QString::fromStdString(noCatalogue.str()), false}}) {
    SCOPED_TRACE(c.name);
    QTranslator* t = qt::installChineseTranslations(app, c.dir);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(!t->filePath().isEmpty(), c.fromQt);
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QString("是(&Y)"));
    EXPECT_EQ(box.button(QMessageBox::No)->text(), QString("否(&N)"));
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QString("确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QString("取消"));
    QCoreApplication::removeTranslator(t);
    delete t;
  }
  QMessageBox plain;  // and nothing is left installed
  plain.setStandardButtons(QMessageBox::Yes);
  EXPECT_EQ(plain.button(QMessageBox::Yes)->text(), QString("&Yes"));
}
