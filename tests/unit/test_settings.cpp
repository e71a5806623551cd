// Saved user settings and the exit routine's clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/AppState.h"
#include "common/ProfileFile.h"
#include "common/Settings.h"
#include "common/TempFiles.h"
#include "os/linux/LinuxFiles.h"
#include "platform/CodePage.h"
#include "support/TestSupport.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using common::AppState;
using test::cp936;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Each test gets a fresh temporary directory, and SetUp points state.UserInfoPath at a file inside
// it, so the file does not exist until a test writes it.
struct SettingsTest : ::testing::Test {
  TempDir dir;
  platform::LinuxFiles files;
  AppState state;
  void SetUp() override { state.UserInfoPath = dir.file("veskuif.dat"); }
  // Simulates a restart: a new AppState that shares only the path is filled by LoadUserSettings
  // through the cp936 code page, so every value it holds came from the file.
  AppState loaded() {
    AppState s;
    s.UserInfoPath = state.UserInfoPath;
    common::LoadUserSettings(s, cp936());
    return s;
  }
};

TEST_F(SettingsTest, FirstRunHasDefaultsAndTheFirstSaveWritesAllKeysInOrder) {
  // No file exists yet, so loading leaves every field at its default: empty strings and SaveInfo
  // false.
  AppState first = loaded();
  EXPECT_EQ(first.LoginUser, "");
  EXPECT_EQ(first.LoginPassword, "");
  EXPECT_FALSE(first.SaveInfo);
  // Concatenating the three strings checks that all three are empty in one assertion.
  EXPECT_EQ(first.SavedLine + first.SelectedServerName + first.AccelMode, "");

  state.LoginUser = "用户";
  state.LoginPassword = "p=w;d";
  // All six keys are written under [userinfo] in a fixed order, with CR LF line ends and the text
  // converted to the code page; the '=' and ';' in the password are written as they are, unquoted.
  ASSERT_TRUE(common::SaveUserSettings(state, cp936(), files));
  EXPECT_EQ(readFile(state.UserInfoPath),
            cp936().toAnsi("[userinfo]\r\nusername=用户\r\npassword=p=w;d\r\nsaveinfo=0\r\nline=\r\n"
                           "servername=\r\njsmode=\r\n"));
  // A newly created file is readable and writable by its owner only, with every group and other
  // bit clear.
  EXPECT_EQ(fs::status(state.UserInfoPath).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsTest, ValuesSurviveARestart) {
  state.LoginUser = "alice";
  state.LoginPassword = "秘密 123";
  state.SaveInfo = true;
  state.SavedLine = "kept";
  state.SelectedServerName = "香港01";
  state.AccelMode = "海外加速";
  ASSERT_TRUE(common::SaveUserSettings(state, cp936(), files));
  AppState back = loaded();
  EXPECT_EQ(back.LoginUser, "alice");
  EXPECT_EQ(back.LoginPassword, "秘密 123");
  EXPECT_TRUE(back.SaveInfo);
  EXPECT_EQ(back.SavedLine, "kept");
  EXPECT_EQ(back.SelectedServerName, "香港01");
  EXPECT_EQ(back.AccelMode, "海外加速");

  // Another connection later: the same lines change in place.
  state.SaveInfo = false;
  state.SelectedServerName = "日本02";
  ASSERT_TRUE(common::SaveUserSettings(state, cp936(), files));
  EXPECT_FALSE(loaded().SaveInfo);
  EXPECT_EQ(loaded().SelectedServerName, "日本02");
  // Saving again rewrites the existing keys instead of appending duplicates, so the section still
  // holds exactly six keys.
  EXPECT_EQ(common::ProfileFile(state.UserInfoPath, cp936()).readSectionKeys("userinfo").size(), 6u);
}

TEST_F(SettingsTest, SaveinfoIsReadAsAnInteger) {
  struct Case {
    const char* line;
    bool saveInfo;
  };
  // Any nonzero integer means true, so 5 and -1 count; a value that is not a number, an empty
  // value or a missing key gives false. Section and key names match in any case, and blanks around
  // '=' are allowed.
  const Case cases[] = {{"saveinfo=5", true},  {"saveinfo=1", true},    {"SAVEINFO = -1", true},
                        {"saveinfo=0", false}, {"saveinfo=abc", false}, {"saveinfo=", false},
                        {"other=1", false}};
  for (const auto& c : cases) {
    // Each case overwrites the whole file, so no case sees an earlier case's key.
    writeFile(state.UserInfoPath, std::string("[UserInfo]\r\nusername=u\r\n") + c.line + "\r\n");
    EXPECT_EQ(loaded().SaveInfo, c.saveInfo) << c.line;
  }
}

TEST_F(SettingsTest, CredentialsAreWhatSurvivesTheCodePage) {
  // A hand-written UTF-16 file can hold characters that 8-bit text cannot.
  writeFile(state.UserInfoPath,
            "\xFF\xFE" + platform::utf8ToUtf16le(
                             "[userinfo]\r\nusername=用户😀\r\npassword=p😀\r\njsmode=全部加速\r\n"));
  // The emoji has no cp936 form, so the credentials come back with '?' in its place, while the
  // mode, whose characters all exist in cp936, comes back unchanged.
  AppState back = loaded();
  EXPECT_EQ(back.LoginUser, "用户?");
  EXPECT_EQ(back.LoginPassword, "p?");
  EXPECT_EQ(back.AccelMode, "全部加速");
}

TEST_F(SettingsTest, ExistingFileKeepsItsOtherLinesAndBecomesOwnerOnly) {
  // Saving keeps the comment and the other section, rewrites the key spelt "UserName" in place
  // with that spelling, and appends the missing keys after it.
  const std::string before = "; hand written\r\n[other]\r\nx=1\r\n[userinfo]\r\nUserName=old\r\n";
  writeFile(state.UserInfoPath, before);
  // Widening the file to every permission first shows that saving also narrows an existing file to
  // owner read and write.
  fs::permissions(state.UserInfoPath, fs::perms::all, fs::perm_options::replace);
  state.LoginUser = "new";
  ASSERT_TRUE(common::SaveUserSettings(state, cp936(), files));
  EXPECT_EQ(readFile(state.UserInfoPath),
            "; hand written\r\n[other]\r\nx=1\r\n[userinfo]\r\nUserName=new\r\npassword=\r\nsaveinfo=0\r\n"
            "line=\r\nservername=\r\njsmode=\r\n");
  EXPECT_EQ(fs::status(state.UserInfoPath).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);

  // The directory does not exist, so writing fails and SaveUserSettings returns false.
  state.UserInfoPath = dir.file("missing-dir/veskuif.dat");
  EXPECT_FALSE(common::SaveUserSettings(state, cp936(), files));
}

// Only the files named by the phonebook, server store and route paths are removed; an empty
// ConfigPath and an absent route file raise nothing, and unnamed files, including the settings
// file, stay.
TEST(SettingsTempFiles, DeleteTempFilesRemovesOnlyTheWorkingFiles) {
  TempDir dir;
  AppState state;
  state.PhonebookFile = dir.file("pb.dat");
  state.ServerStorePath = dir.file("vesksv");
  state.RoutePath = dir.file("veskrt");
  state.ConfigPath = "";  // not set: skipped
  state.UserInfoPath = dir.file("veskuif.dat");
  for (const char* name : {"pb.dat", "vesksv", "veskuif.dat", "fcused", "tmp.dat"})
    writeFile(dir.file(name), "x");
  // veskrt is missing: nothing to report.
  common::DeleteTempFiles(state);
  std::vector<std::string> left;
  // Directory order is unspecified, so the names are sorted before they are compared.
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"fcused", "tmp.dat", "veskuif.dat"}));
}

}  // namespace
}  // namespace vesk
