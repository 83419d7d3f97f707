#pragma once

#include <string_view>

/// Every text the window shows, in one place and byte for byte (UTF-8): its controls, its questions, the line at
/// its bottom, its boxes and its viewers. Qt-free, so the dialogue's and the wording's tests show the window's own
/// words. Where a text takes values, %1, %2, ... stand for them, in the order its comment gives.
namespace WindowTexts {

// The main window.
inline constexpr std::string_view kTitle18 = "Portloom 1.8";
inline constexpr std::string_view kTitle16 = "Portloom 1.6";
/// The notice at the top; the contact is kept short: with the design font the whole notice has to fit the line's 378
/// pixels.
inline constexpr std::string_view kNotice18 = "全新修正支持1代所有版本，修正部分随机MAC不可用问题 p@pl.example";
inline constexpr std::string_view kNotice16 = "Portloom 1.6：VLAN交换机多WAN设置工具";
inline constexpr std::string_view kAddressLabel = "路由器管理地址：";
inline constexpr std::string_view kPasswordLabel = "密码：";
inline constexpr std::string_view kVlanGroup = "VLAN信息设置";
/// The check box of a VLAN row spans the whole row; the blanks leave room for the lists and fields laid on top of it.
inline constexpr std::string_view kVlanRowCaption = "           起始VLAN          WAN数量";
inline constexpr std::string_view kVlan1Box = "VLAN1";
inline constexpr std::string_view kMixedGroup = "多余网卡混合组WAN设置";
inline constexpr std::string_view kMixedRowCaption = "           设置为";
inline constexpr std::string_view kLanNote = "注:网卡0为内网";
inline constexpr std::string_view kOrderNote = "网卡全部放后面";
/// An adapter list's entry, %1 its number; a WAN list's entry, %1 the WAN counted from 1.
inline constexpr std::string_view kAdapterItem = "网卡%1";
inline constexpr std::string_view kWanItem = "广域网%1";
inline constexpr std::string_view kReadButton = "读取设置";
inline constexpr std::string_view kHelpButton = "系统帮助";
inline constexpr std::string_view kDefaultButton = "恢复默认";
inline constexpr std::string_view kRandomMacBox = "随机MAC";
inline constexpr std::string_view kRebootBox = "重启";
inline constexpr std::string_view kApplyButton = "立即设置";
/// The line at the bottom while nothing is under way.
inline constexpr std::string_view kCredit = "设置WAN后，会自动随机生成MAC，并重启 — Portloom";

// The line at the bottom while a click's work is under way: the phase.
inline constexpr std::string_view kPhaseConnecting = "正在连接…";
inline constexpr std::string_view kPhaseLoggingIn = "正在登录…";
/// %1 the keys answered so far, %2 the keys read.
inline constexpr std::string_view kPhaseReading = "正在读取 %1/%2…";
inline constexpr std::string_view kPhaseSetting = "正在设置…";
inline constexpr std::string_view kPhaseVerifying = "正在校验…";
inline constexpr std::string_view kPhaseCommitting = "正在提交…";
inline constexpr std::string_view kPhaseReverting = "正在恢复原值…";

// The line at the bottom after the success box of an apply or restore that reboots the router: the window follows the
// router's return (the controls take input meanwhile), then says how it came back.
inline constexpr std::string_view kAwaitingReboot = "正在等待路由器重启…";
/// The router is back and holds every value sent; followed by kConfirmedAt, or kConfirmedUnprovenAt when the router
/// offers no boot identity (it went away and came back, which is all that shows its reboot).
inline constexpr std::string_view kRebootConfirmed = "路由器已重启，设置已生效";
/// %1 the time of day the router was read back (hh:mm:ss).
inline constexpr std::string_view kConfirmedAt = "（%1）";
inline constexpr std::string_view kConfirmedUnprovenAt = "（%1，未能证实确已重启）";

// Questions and the help.
inline constexpr std::string_view kVlan1Question
    = "这个功能是某些VLAN1不能修改的交换机，而1口又是在VLAN1上面的时候才能钩选？\n\n"
      "如果购买Tarnholt的VLAN交换机，请按Tarnholt的指导对接！您确认要钩选？";
inline constexpr std::string_view kVlan1Caption = "特殊VLAN1模式";
inline constexpr std::string_view kRestoreQuestion = "恢复默认后，所有广域网口均以网卡作为识别方式！";
inline constexpr std::string_view kRestoreCaption = "操作确认";
inline constexpr std::string_view kHelpText
    = "Portloom帮助\n"
      "\n"
      "1、本版增加对多个网卡同时为多个交换机扩展WAN口的功能\n"
      "2、本版同时可以兼容两个网卡，多台交换机的交换机的扩展\n"
      "3、本版增加特殊VLAN1模式交换机的应用扩展\n"
      "4、需要了解更多的WAYOS专业知识，请访问Portloom 博客 https://portloom.example.org/blog\n"
      "5、读取设置读出路由器现有的VLAN映射和各广域网口，并列出立即设置将改变的内容\n"
      "6、立即设置和恢复默认先备份原值，设置后逐项读回校验，全部一致才提交，否则恢复原值、不提交\n"
      "\n"
      "如果您有什么疑问，可以portloom-support@example.org联系，获取与您交换机一致的对接方式";
inline constexpr std::string_view kHelpCaption = "帮助";
/// %1 the router's address as typed, on lines of its own when long.
inline constexpr std::string_view kClearTextQuestion
    = "路由器地址 %1 不在局域网内：telnet 会以明文传送 root 密码。确定要连接吗？";
inline constexpr std::string_view kClearTextCaption = "安全提示";
inline constexpr std::string_view kWarningCaption = "警告";

// The boxes for what a session reports.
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
/// The shell markers the edition waits for, as the no-prompt box names them.
inline constexpr std::string_view kShellMarkers18 = "BusyBox 或 Vision";
inline constexpr std::string_view kShellMarkers16 = "BusyBox";
/// A value the router did not take: %1 the key, %2 what was sent, %3 what was read back.
inline constexpr std::string_view kNotTakenText = "路由器没有接受 %1（发送 %2，读回 %3），未提交";
inline constexpr std::string_view kNotTakenRevertedText = "路由器没有接受 %1（发送 %2，读回 %3），已恢复原值，未提交";
/// A revert that did not take: %1 the first key that still differs, %2 its backed-up value, %3 what was read back.
inline constexpr std::string_view kRevertFailedText
    = "路由器没有接受设置，恢复原值也未成功：%1（原值 %2，读回 %3），未提交";
/// The router's commit ("nvram commit") answered an exit status other than 0 (%1): the new values are live, the flash
/// holds the old ones, and no reboot was typed; with a backup the old values were typed back.
inline constexpr std::string_view kCommitFailedText
    = "路由器保存设置失败（nvram commit 返回 %1）：新设置已生效但未保存，重启后将恢复原设置；未重启";
inline constexpr std::string_view kCommitFailedRevertedText
    = "路由器保存设置失败（nvram commit 返回 %1），已恢复原值，未重启";
/// %1 the commit's status, %2 the first key that still differs, %3 its backed-up value, %4 what was read back.
inline constexpr std::string_view kCommitFailedRevertFailedText
    = "路由器保存设置失败（nvram commit 返回 %1），恢复原值也未成功：%2（原值 %3，读回 %4），未重启";
/// The commit was typed but its status never came: whether the settings were saved is not known.
inline constexpr std::string_view kCommitUnknownText
    = "已发送保存命令，但路由器没有回答保存结果，设置是否已保存未知；未重启。请读取设置核对";
/// The router came back from the reboot holding other values: %1 the first key that differs, %2 what was sent, %3 what
/// the router holds now.
inline constexpr std::string_view kLostAtRebootText = "路由器重启后没有保留设置：%1（发送 %2，现为 %3），请重新设置";
/// The router did not greet again within the wait (%1 seconds) after going away.
inline constexpr std::string_view kNotBackText
    = "路由器重启后%1秒内没有恢复连接，无法确认设置是否生效，请稍后读取设置核对";
/// The router offers no boot identity and was still answering %1 seconds after the reboot was typed.
inline constexpr std::string_view kNoRebootSeenText
    = "%1秒内没有看到路由器重启（一直可以连接），设置已保存，重启路由器后生效";
/// The router answered with the boot identity from before the reboot: it did not restart.
inline constexpr std::string_view kNotRebootedText = "路由器没有重启，设置已保存，重启路由器后生效";
/// How a box names a value: none came back, or an empty one.
inline constexpr std::string_view kNoAnswerValue = "无回答";
inline constexpr std::string_view kEmptyValue = "空";

// The viewers.
inline constexpr std::string_view kCodeViewerTitle = "详细代码";
inline constexpr std::string_view kReadViewerTitle = "路由器当前设置";
/// The router settings viewer's lines: the address (%1); how many keys went unanswered (%1); the changes an apply would
/// make, with the count of MACs drawn afresh (%1) or none; the VLAN map (%1); a WAN (%1, from 1) and its interface
/// (%2).
inline constexpr std::string_view kReadAddressLine = "路由器管理地址：%1";
inline constexpr std::string_view kReadUnansweredLine = "注意：路由器未答完，%1 项未读到";
inline constexpr std::string_view kReadChangesHeading = "立即设置将改变：";
inline constexpr std::string_view kReadFreshMacsLine = "%1 个 MAC 地址将重新随机生成";
inline constexpr std::string_view kReadNoChange = "无变化";
inline constexpr std::string_view kReadVlanMap = "VLAN映射：%1";
inline constexpr std::string_view kReadWan = "广域网%1：%2，";
inline constexpr std::string_view kReadNoMac = "无 MAC";
/// Marks for a value not read, empty, or dropped for its length.
inline constexpr std::string_view kNotReadMark = "（未读到）";
inline constexpr std::string_view kEmptyMark = "（空）";
inline constexpr std::string_view kTooLongMark = "（值过长）";
} // namespace WindowTexts
