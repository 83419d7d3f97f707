#pragma once

#include <string_view>

/// The texts and captions of the boxes the window shows for what the connection reports and for settings the apply
/// refuses (UTF-8).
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
inline constexpr std::string_view kReadDisconnectedText = "与WAYOS路由器的连接已断开，读取未完成";
/// Followed by the edition's shell markers and one of the two endings.
inline constexpr std::string_view kNoPromptText = "路由器没有出现命令提示（";
inline constexpr std::string_view kNoPromptApplyEnd = "），设置未完成";
inline constexpr std::string_view kNoPromptReadEnd = "），读取未完成";
/// "路由器在N秒内没有回答，" followed by what that left.
inline constexpr std::string_view kSilentText = "路由器在%1秒内没有回答，";
inline constexpr std::string_view kSilentBeforeSetEnd = "未做任何设置";
inline constexpr std::string_view kSilentVerifyEnd = "设置未校验，未提交";
inline constexpr std::string_view kSilentRevertEnd = "原值的恢复未能确认，未提交";
inline constexpr std::string_view kSilentReadEnd = "读取未完成";
inline constexpr std::string_view kSetFailedCaption = "设置失败";
inline constexpr std::string_view kBackupNotWrittenText = "无法写入备份文件（%1），未做任何设置";
inline constexpr std::string_view kBackupNotReadText = "无法读取路由器的原值（%1），未做任何设置";
/// Settings the apply refuses: %1 is the WANs the VLAN rows ask for.
inline constexpr std::string_view kTooManyWansText = "WayOs最多支持64WAN,您当前总数量为：%1 ，已经超过，请重设！";
/// %1 the last VLAN ID, %2 the row as the window counts it (from 1), %3 its adapter's number, %4 its IDs: the one ID,
/// or kVlanIdRange of its first and last.
inline constexpr std::string_view kVlanIdsPastLastText
    = "VLAN ID最大为%1，第%2行（网卡%3）的VLAN为%4，已经超过，请重设！";
inline constexpr std::string_view kVlanIdRange = "%1至%2";
} // namespace RouterMessages
