#include "app/FrmUpdate.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "app/Download.h"
#include "common/Config.h"
#include "common/Sha256.h"
#include "common/StoredForm.h"
#include "common/Text.h"
#include "common/WorkFiles.h"

namespace fs = std::filesystem;

namespace vesk::app {

namespace {

// A manifest entry names a file inside the program directory; anything that could leave it
// (absolute, a drive, "..", a root) is refused.
bool safeRelative(const std::string& name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  std::string part;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (part == "..") return false;
      part.clear();
    } else {
      part += name[i];
    }
  }
  return true;
}

std::string nativeRelative(std::string name) {
  for (auto& c : name)
    if (c == '\\') c = '/';
  return name;
}

std::string fileSection(int n) {
  return "File" + std::to_string(n);
}

}  // namespace

TFrmUpdate::TFrmUpdate(AppContext& ctx) : Timer1("Timer1", ctx.loop(), 500, false), ctx_(ctx) {
  form.setCaption("软件升级");
  form.clientWidth = 337;
  form.clientHeight = 213;
  form.fontName = "宋体";
  form.fontHeight = 14;
  form.color = ui::Color::rgb(0x87, 0xCE, 0xEB);  // sky blue
  form.setVisible(false);
  Image1.setBounds({8, 8, 322, 198});
  Label1.setCaption("以下文件需要更新：");
  Label1.setBounds({17, 8, 200, 14});
  ListFile.setBounds({17, 27, 304, 94});
  BtSkip.setCaption("终止更新");
  BtSkip.setBounds({17, 131, 75, 25});
  BtSkip.setVisible(false);
  ProgressBar1.setBounds({17, 162, 126, 10});
  ProgressBar1.setVisible(false);
  ProgressBar2.setBounds({17, 176, 126, 10});
  ProgressBar2.setVisible(false);
  Lbtsxx.setBounds({17, 189, 310, 12});
  Timer1.onTimer = [this] { Timer1Timer(); };
  BtSkip.onClick = [this] { BtSkipClick(); };
  form.onClose = [this] { FormClose(); };
}

TFrmUpdate::~TFrmUpdate() = default;

bool TFrmUpdate::isProgramFile(const std::string& filename) const {
  return common::lowerAscii(filename) == kProgramFileName;
}

void TFrmUpdate::FormCreate() {
  auto& st = ctx_.state;
  st.UpdateRunning = true;
  if (!ctx_.prepareWorkDir()) return;
  std::error_code ec;
  // Still there when the previous process has not ended yet: init tries again, bounded.
  fs::remove(ctx_.platform.env->programDir() + "verudov.old", ec);
  RestartNeeded = false;
  OldCfgPath = platform::joinPath(st.tempDir, "verudov.cfg.old");
  NewCfgPath = platform::joinPath(st.tempDir, "verudov.cfg.new");
  CfgPath = ctx_.platform.env->programDir() + "verudov.cfg";
  if (fs::exists(CfgPath, ec)) {
    FileList.clear();
    UrlList.clear();
    RegList.clear();
    Lbtsxx.setCaption("正在检查有无更新……");
    Timer1.setEnabled(true);
  } else {
    ctx_.app.message(kMsgConfigMissing);
    ctx_.app.terminate();
  }
}

void TFrmUpdate::Timer1Timer() {
  Timer1.setEnabled(false);
  form.bringToFront();
  CheckNewFile();
  if (UpdateFailed) {
    Lbtsxx.setCaption(ResultText);
    StartVPN();
    return;
  }
  if (FileList.empty()) {
    Lbtsxx.setCaption("没有文件需要更新！");
    StartVPN();
    return;
  }
  std::string offer = "有 " + std::to_string(FileList.size()) + " 个文件需要更新！";
  Lbtsxx.setCaption(offer);
  auto answer = ctx_.app.dialogs().messageBox(
      {offer, kCaptionUpdateOffer, ui::MsgButtons::YesNo, ui::MsgIcon::Question});
  if (answer == ui::MsgResult::Yes) {
    form.show();
    ListFile.setItems(FileList);
    ProgressBar1.setMax(10000);
    ProgressBar1.setPosition(1);
    DoneCount = 0;
    ProgressBar2.setMax(static_cast<int>(FileList.size()) * 100);
    ProgressBar2.setPosition(0);
    ProgressBar1.setVisible(true);
    ProgressBar2.setVisible(true);
    BtSkip.setVisible(true);
    SkipUpdate = false;
  } else {
    SkipUpdate = true;
  }
  Start();
}

bool TFrmUpdate::isPending(int n, const common::ProfileFile& oldCfg,
                           const common::ProfileFile& newCfg) const {
  std::string sec = fileSection(n);
  std::string filename = newCfg.readString(sec, "Filename", "");
  if (newCfg.readString(sec, "Version", "") != oldCfg.readString(sec, "Version", "")) return true;
  // The program file is installed under its own name whatever the entry's letter case: that is
  // the file to look for, or an entry in capitals would be offered again after every start.
  std::string installed = isProgramFile(filename) ? std::string(kProgramFileName) : nativeRelative(filename);
  std::error_code ec;
  return !fs::exists(ctx_.platform.env->programDir() + installed, ec);
}

void TFrmUpdate::CheckNewFile() {
  auto& cp = *ctx_.platform.codePage;
  const std::string& temp = ctx_.state.tempDir;
  UpdateFailed = false;
  // Without a copy of its own the check would read whatever an earlier run left there.
  std::string error;
  if (!common::copyReplacing(CfgPath, OldCfgPath, {}, &error) ||
      (common::DecodeConfigFile(OldCfgPath, temp, &error), !error.empty())) {
    FailureReasons.push_back(error);
    UpdateFailed = true;
    ResultText = kMsgCheckFailed;
    return;
  }
  common::ProfileFile oldCfg(OldCfgPath, cp);
  common::Config oldConfig(oldCfg);
  long long servers = oldConfig.updateServerCount();
  std::string tmpl = oldConfig.softInfoUrl();
  // Counted in real time, like the transfers themselves: the login waits for this check.
  const auto started = std::chrono::steady_clock::now();
  for (long long i = 1; i <= servers; ++i) {
    auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    long long left = checkTimeoutMs - static_cast<long long>(spent.count());
    if (left <= 0) {
      // The servers not asked yet count as not answering.
      UpdateFailed = true;
      ResultText = "获取更新信息失败";
      break;
    }
    CurUpdateServer = oldConfig.updateServer(i);
    ManifestUrl = common::replaceAll(tmpl, "{UpdateServer}", CurUpdateServer);
    if (!DownLoadFile(ManifestUrl, NewCfgPath, static_cast<int>(std::min<long long>(manifestTimeoutMs, left)),
                      maxManifestBytes)) {
      UpdateFailed = true;
      ResultText = kMsgCheckFailed;
      continue;
    }
    error.clear();
    common::DecodeConfigFile(NewCfgPath, temp, &error);
    common::ProfileFile newCfg(NewCfgPath, cp);
    if (!error.empty() || newCfg.readString("zoradad", "SoftInfoUrl", "").empty()) {
      if (!error.empty()) FailureReasons.push_back(error);
      UpdateFailed = true;
      ResultText = kMsgCheckFailed;
      continue;
    }
    UpdateFailed = false;
    FileList.clear();
    UrlList.clear();
    RegList.clear();
    long long files = common::Config(newCfg).filesCount();
    for (long long n = 1; n <= files; ++n) {
      if (!isPending(static_cast<int>(n), oldCfg, newCfg)) continue;
      std::string sec = fileSection(static_cast<int>(n));
      FileList.push_back(newCfg.readString(sec, "Filename", ""));
      UrlList.push_back(
          common::replaceAll(newCfg.readString(sec, "Url", ""), "{UpdateServer}", CurUpdateServer));
      RegList.push_back(newCfg.readString(sec, "Reg", ""));
    }
    break;
  }
}

void TFrmUpdate::Start() {
  auto& cp = *ctx_.platform.codePage;
  const std::string& temp = ctx_.state.tempDir;
  std::string download = platform::joinPath(temp, "verudov.tmp");
  UpdateFailed = false;
  std::string failedNames;
  auto fail = [&](const std::string& name, const std::string& why) {
    UpdateFailed = true;
    failedNames += " " + name;
    FailureReasons.push_back(why.rfind(name, 0) == 0 ? why : name + ": " + why);
  };
  // A marker that does not reach the manifest would record a version as installed that is not.
  bool manifestKept = true;
  std::error_code ec;
  common::ProfileFile newCfg(NewCfgPath, cp);
  if (!FileList.empty()) {
    DoneCount = 0;
    common::ProfileFile oldCfg(OldCfgPath, cp);
    long long files = common::Config(newCfg).filesCount();
    for (long long n = 1; n <= files; ++n) {
      if (!isPending(static_cast<int>(n), oldCfg, newCfg)) continue;
      std::string sec = fileSection(static_cast<int>(n));
      std::string filename = newCfg.readString(sec, "Filename", "");
      std::string url =
          common::replaceAll(newCfg.readString(sec, "Url", ""), "{UpdateServer}", CurUpdateServer);
      std::string reg = newCfg.readString(sec, "Reg", "");
      Lbtsxx.setCaption("正在更新--" + filename);
      ctx_.app.processMessages();
      // A download file left over is replaced by the next download, never installed.
      fs::remove(download, ec);
      if (SkipUpdate) {
        manifestKept = newCfg.writeString(sec, "Version", kMarkDeclined) && manifestKept;
        // The entries not reached keep the version installed here, so they are offered again.
        for (long long m = n + 1; m <= files; ++m) {
          if (!isPending(static_cast<int>(m), oldCfg, newCfg)) continue;
          std::string later = fileSection(static_cast<int>(m));
          manifestKept =
              newCfg.writeString(later, "Version", oldCfg.readString(later, "Version", "")) && manifestKept;
        }
        break;
      }
      std::string why = "the download failed";
      bool ok =
          safeRelative(filename) && DownLoadFile(url, download, fileTimeoutMs, maxFileBytes) && !SkipUpdate &&
          installFile(download, filename, common::lowerAscii(newCfg.readString(sec, "Sha256", "")), why);
      fs::remove(download, ec);  // as above
      if (ok) {
        if (isProgramFile(filename)) RestartNeeded = true;  // only a program file that is in place whole
        if (reg == "1")
          ctx_.platform.processes->shellExecute({"open", "regsvr32.exe",
                                                 "/s \"" + installedPath(filename) + "\"", "",
                                                 platform::ShowCommand::Hide});
      } else {
        fail(filename, why);
        manifestKept = newCfg.writeString(sec, "Version", kMarkFailed) && manifestKept;
      }
      ++DoneCount;
    }
  }
  if (common::Config(newCfg).loginServerCount() > 0) {
    std::string why;
    if (!manifestKept) why = "the markers could not be written";
    // False also for a manifest that is in no plain form: it is installed as it is.
    if (why.empty()) common::EncodeConfigFile(NewCfgPath, temp, cp, &why);
    if (why.empty()) installFile(NewCfgPath, "verudov.cfg", "", why);
    if (!why.empty()) fail("verudov.cfg", why);
  }
  // Removed at the end of the window as well.
  fs::remove(NewCfgPath, ec);
  ResultText = "更新 " + failedNames + " 失败！";
  if (!UpdateFailed) ResultText = "更新完毕！";
  if (SkipUpdate) ResultText = "放弃更新！";
  Lbtsxx.setCaption(ResultText);
  ctx_.app.processMessages();
  if (UpdateFailed) ctx_.loop().sleep(failurePauseMs);
  StartVPN();
}

std::string TFrmUpdate::installedPath(const std::string& filename) const {
  // Whatever the entry's letter case, the program file is the one that gets started.
  return ctx_.platform.env->programDir() +
         (isProgramFile(filename) ? std::string(kProgramFileName) : nativeRelative(filename));
}

bool TFrmUpdate::installFile(const std::string& source, const std::string& filename,
                             const std::string& sha256, std::string& error) {
  const bool program = isProgramFile(filename);
  platform::InstallOptions options;
  options.newFileMode = program ? 0755 : 0644;  // the new program file must stay startable
  auto staged = ctx_.platform.files->stageBeneath(
      ctx_.platform.env->programDir(), program ? kProgramFileName : filename, source, options, error);
  if (!staged) return false;
  if (!sha256.empty()) {
    // What is checked is the copy that goes in place, read back from the disk.
    common::Sha256 digest;
    if (!staged->readBack([&](std::string_view piece) { digest.update(piece); }, error)) return false;
    if (common::toHex(digest.finish()) != sha256) {
      error = "the file differs from the manifest's Sha256";
      return false;
    }
  }
  // The program file that is replaced stays beside it until the next start.
  return staged->commit(program ? "verudov.old" : "", error);
}

bool TFrmUpdate::DownLoadFile(const std::string& url, const std::string& dest, int totalTimeoutMs,
                              std::int64_t maxBytes) {
  DlOk = false;
  DlBusy = true;
  net::HttpOptions opts;
  opts.connectTimeoutMs = connectTimeoutMs;
  opts.readTimeoutMs = idleTimeoutMs;
  opts.totalTimeoutMs = totalTimeoutMs;
  opts.maxFileBytes = maxBytes;
  // Earlier transfers have ended (or were abandoned by a skip and cancelled): reap them.
  std::erase_if(downloads_, [](const auto& d) { return d->finished(); });
  downloads_.push_back(std::make_unique<TDownload>(
      ctx_.loop(), url, dest, opts, [this](std::int64_t total, std::int64_t done, bool busy, bool ok) {
        SyncProgress(total, done, busy, ok);
      }));
  TDownload* current = downloads_.back().get();
  DlTotal = 10000;
  DlDone = 0;
  while (DlBusy && !SkipUpdate) {
    if (DlTotal > 0) {
      ProgressBar1.setMax(static_cast<int>(std::min<std::int64_t>(DlTotal, INT32_MAX)));
      ProgressBar1.setPosition(static_cast<int>(std::min<std::int64_t>(DlDone, INT32_MAX)));
      double percent = ProgressBar1.max() > 0 ? static_cast<double>(DlDone) / ProgressBar1.max() * 100.0 : 0;
      ProgressBar2.setPosition(static_cast<int>(std::nearbyint(percent)) + DoneCount * 100);
    }
    // Blocks until the worker reports (or a click arrives) instead of spinning a core.
    ctx_.loop().waitMessages(100);
    if (ctx_.app.terminated()) break;
  }
  // A skipped transfer is cancelled rather than left to write its file later.
  if (DlBusy) current->cancel();
  return DlOk;
}

void TFrmUpdate::SyncProgress(std::int64_t total, std::int64_t done, bool busy, bool ok) {
  DlTotal = total;
  DlDone = done;
  DlBusy = busy;
  DlOk = ok;
}

void TFrmUpdate::BtSkipClick() {
  BtSkip.setEnabled(false);
  SkipUpdate = true;
}

void TFrmUpdate::StartVPN() {
  if (!RestartNeeded) {
    form.close();
    return;
  }
  if (ctx_.InstanceMutex) ctx_.InstanceMutex->close();
  ctx_.platform.processes->shellExecute({"open", ctx_.platform.env->programDir() + kProgramFileName, "",
                                         ctx_.platform.env->programDir(), platform::ShowCommand::Show});
  ctx_.app.terminate();
}

void TFrmUpdate::FormClose() {
  // Both are replaced by the next check before they are read, and the directory is the user's own.
  std::error_code ec;
  fs::remove(OldCfgPath, ec);
  fs::remove(NewCfgPath, ec);
  FileList.clear();
  UrlList.clear();
  RegList.clear();
  ctx_.state.UpdateRunning = false;
}

}  // namespace vesk::app
