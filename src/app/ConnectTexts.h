#pragma once
// The texts of the connect controller: captions, status texts, balloons and messages.
#include <cstdint>
#include <string>

namespace vesk::app {

inline constexpr const char* kCaptionConnect = "连接";
inline constexpr const char* kCaptionCancel = "取消连接";
inline constexpr const char* kFreeArea = "免费";

inline constexpr const char* kStatusIdle = "状态: 未连接";
inline constexpr const char* kStatusDisconnecting = "状态: 正在断开……";
// Status texts that name the server: prefix + name + suffix.
inline constexpr const char* kStatusConnectingPrefix = "状态: 正在和【";
inline constexpr const char* kStatusConnectingSuffix = "】连接，请稍候！";
inline constexpr const char* kStatusReconnectingPrefix = "状态：已断线，正在尝试和【";
inline constexpr const char* kStatusReconnectingSuffix = "】重新连接，请稍候！";
inline constexpr const char* kStatusConnectedPrefix = "状态: 已连接到【";
inline constexpr const char* kStatusConnectedSuffix = "】 ";
inline constexpr const char* kRatePrefix = "已连接，流速(上行/下行): ";

inline constexpr const char* kBalloonConnected = "连接成功";
inline constexpr const char* kBalloonDisconnected = "连接已断开";
inline constexpr const char* kBalloonDropped = "意外断线";
inline constexpr const char* kBalloonRestored = "连接恢复";

// "错误：" (full-width colon) before the OpenVPN driver's reason and the file errors.
inline constexpr const char* kErrorPrefix = "错误：";
// A connect without the right to change routes and network devices.
inline constexpr const char* kMsgNeedsNetworkAdmin =
    "连接需要修改路由表和网络设备的权限（root 或 CAP_NET_ADMIN），当前程序没有该权限。\r\n"
    "请退出程序，以 root 身份（例如 sudo）重新运行后再连接。";
// The system setting made around a connect could not be written; followed by the reason.
inline constexpr const char* kMsgAckFrequencyFailed = "连接前无法修改系统设置，连接已取消：";
inline constexpr const char* kMsgAckFrequencyHint = "\r\n请以管理员（root）身份运行本程序后再连接。";

// The message box of a failed dial-up connect, by the error code (ConnectError, or the dial's
// own result): the texts of 619, 633, 651, 691, 807, of 789 in link mode "L2TP", and otherwise
// "错误" + code + ":" + the dialer's text of the error.
std::string DialErrorMessage(std::uint32_t code, const std::string& linkMode, const std::string& statusStr);

std::string ConnectingStatus(const std::string& server, bool reconnect);
std::string ConnectedStatus(const std::string& server);

}  // namespace vesk::app
