#pragma once

#include <string_view>

/// The texts and captions of the boxes the window shows for what the connection reports (UTF-8).
namespace RouterMessages {
inline constexpr std::string_view kConnectFailedText = "连接WAYOS路由器失败，请确定管理IP地址是否正确";
inline constexpr std::string_view kConnectFailedCaption = "连接错误";
inline constexpr std::string_view kWrongPasswordText = "WAYOS的管理密码错误，请重新输入";
inline constexpr std::string_view kWrongPasswordCaption = "密码错误";
inline constexpr std::string_view kControlPasswordText = "密码中不能含有换行或控制字符，请重新输入";
inline constexpr std::string_view kSuccessText = "WAYOS多WAN设置成功，系统正在重启";
inline constexpr std::string_view kSuccessNoRebootText = "WAYOS多WAN设置成功，重启路由器后生效";
inline constexpr std::string_view kSuccessCaption = "提示信息";
inline constexpr std::string_view kDisconnectedText = "与WAYOS路由器的连接已断开，设置未完成";
inline constexpr std::string_view kDisconnectedCaption = "连接错误";
} // namespace RouterMessages
