#pragma once
// The update window: created hidden by the login window, fetches the manifest from the first update
// server that answers, offers the changed files, downloads and installs them, installs the fresh
// manifest as configuration and restarts the program when its own file changed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/AppContext.h"
#include "common/ProfileFile.h"
#include "ui/Controls.h"
#include "ui/Form.h"

namespace vesk::app {

class TDownload;

inline constexpr const char* kMsgConfigMissing = "缺少重要文件verudov.cfg, 无法启动程序！";
inline constexpr const char* kMarkFailed = "更新失败";
inline constexpr const char* kMsgCheckFailed = "获取更新信息失败";
inline constexpr const char* kMarkDeclined = "放弃更新";
// Caption of the Yes/No box that offers the pending files (front ends recognise the offer by it).
inline constexpr const char* kCaptionUpdateOffer = "有文件需要更新！";

class TFrmUpdate {
 public:
  explicit TFrmUpdate(AppContext& ctx);
  ~TFrmUpdate();

  ui::Form form{"FrmUpdate"};
  ui::Image Image1{"Image1"};
  ui::Label Label1{"Label1"};
  ui::ListBox ListFile{"ListFile"};
  ui::Button BtSkip{"BtSkip"};
  ui::ProgressBar ProgressBar1{"ProgressBar1"};
  ui::ProgressBar ProgressBar2{"ProgressBar2"};
  ui::Label Lbtsxx{"Lbtsxx"};
  ui::Timer Timer1;

  void FormCreate();
  void FormClose();
  void Timer1Timer();
  void BtSkipClick();
  void CheckNewFile();
  void Start();
  void StartVPN();
  // Starts one download and waits for it, keeping the window alive; true only for a complete
  // download written to dest. totalTimeoutMs and maxBytes bound this transfer (the manifest's or a
  // file's figures below).
  bool DownLoadFile(const std::string& url, const std::string& dest, int totalTimeoutMs,
                    std::int64_t maxBytes);
  // The worker's report, on the UI thread.
  void SyncProgress(std::int64_t total, std::int64_t done, bool busy, bool ok);

  std::vector<std::string> FileList, UrlList, RegList;
  std::string OldCfgPath, NewCfgPath, CfgPath;
  std::string ManifestUrl, CurUpdateServer, ResultText;
  // Why each failed step failed ("name: reason"), for front ends and diagnostics.
  std::vector<std::string> FailureReasons;
  bool UpdateFailed = false, RestartNeeded = false, SkipUpdate = false;
  int DoneCount = 0;
  bool DlBusy = false, DlOk = false;
  std::int64_t DlTotal = 0, DlDone = 0;

  // Bounds of the transfers (docs/update.md gives the reason for each figure). The manifest is
  // fetched while the window is still hidden, where the user cannot abort a stalled or trickling
  // server: each fetch and the whole check end on their own.
  int connectTimeoutMs = 10000;
  int idleTimeoutMs = 30000;
  int manifestTimeoutMs = 60000;  // one manifest fetch, in all
  int checkTimeoutMs = 120000;    // the whole check, every update server together
  int fileTimeoutMs = 900000;     // one file of the update, in all
  std::int64_t maxManifestBytes = std::int64_t{2} << 20;
  std::int64_t maxFileBytes = std::int64_t{256} << 20;
  // How long a failed update's result stays on screen.
  int failurePauseMs = 3000;

 private:
  bool isPending(int n, const common::ProfileFile& oldCfg, const common::ProfileFile& newCfg) const;
  bool isProgramFile(const std::string& filename) const;
  // Puts source in place of the program directory's filename: a copy staged beside the target
  // (links refused), checked against sha256 (lower-case hex; empty: no check) as read back from
  // the disk, renamed over the old file. False with the reason; the old file is then as it was.
  bool installFile(const std::string& source, const std::string& filename, const std::string& sha256,
                   std::string& error);
  std::string installedPath(const std::string& filename) const;
  AppContext& ctx_;
  std::vector<std::unique_ptr<TDownload>> downloads_;
};

}  // namespace vesk::app
