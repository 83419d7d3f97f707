#include "ReadReport.h"

#include "CommandScript.h"
#include "LayoutKeys.h"
#include "Utf8.h"

#include <cstdio>
#include <map>

namespace {

const std::string kNotRead = "（未读到）";
const std::string kEmpty = "（空）";

std::string escaped(unsigned char byte)
{
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    return text;
}

// A value that may not be there: the not-read mark, the empty mark, or the value as shown.
std::string shownOrMarked(const std::optional<std::string> &value)
{
    if (!value)
        return kNotRead;
    if (value->empty())
        return kEmpty;
    return shownValue(*value);
}

std::string quotedOrMarked(const std::optional<std::string> &value)
{
    return value ? "\"" + shownValue(*value) + "\"" : kNotRead;
}

} // namespace

std::string shownValue(std::string_view value)
{
    std::string shown;
    for (std::size_t i = 0; i < value.size();) {
        char32_t codePoint = 0;
        const std::size_t length = utf8Sequence(value.substr(i), codePoint);
        const auto lead = static_cast<unsigned char>(value[i]);
        // C1 controls are U+0080..U+009F, written C2 80..C2 9F.
        const bool control = length == 1
            ? (lead < 0x20 || lead == 0x7F)
            : length == 2 && lead == 0xC2 && static_cast<unsigned char>(value[i + 1]) < 0xA0;
        if (length == 0) {
            shown += escaped(lead);
            ++i;
            continue;
        }
        if (control) {
            for (std::size_t k = 0; k < length; ++k)
                shown += escaped(static_cast<unsigned char>(value[i + k]));
        } else if (lead == '\\' || lead == '"') {
            shown += '\\';
            shown += value[i];
        } else {
            shown.append(value.substr(i, length));
        }
        i += length;
    }
    return shown;
}

std::string readReportText(const ReadReport &report)
{
    std::map<std::string, std::optional<std::string>> values;
    for (const ReadValue &read : report.values)
        values[read.key] = read.value;
    const auto valueOf = [&](const std::string &key) {
        const auto found = values.find(key);
        return found == values.end() ? std::optional<std::string>() : found->second;
    };

    std::string text = "路由器管理地址：" + report.address + "\n";
    std::size_t notRead = 0;
    for (const ReadValue &read : report.values)
        notRead += read.value ? 0 : 1;
    if (notRead > 0)
        text += "注意：路由器未答完，" + std::to_string(notRead) + " 项未读到\n";
    text += "\n";
    text += "VLAN映射：" + shownOrMarked(valueOf("jhl_vlan")) + "\n";
    for (int wan = 0; wan < kMaxWans; ++wan) {
        const std::optional<std::string> mac = valueOf(macKey(wan));
        text += "广域网" + std::to_string(wan + 1) + "：" + shownOrMarked(valueOf(interfaceKey(wan))) + "，";
        if (!mac)
            text += "MAC" + kNotRead;
        else if (mac->empty())
            text += "无 MAC";
        else
            text += "MAC " + shownValue(*mac);
        text += "\n";
    }
    if (!report.plan)
        return text;

    text += "\n立即设置将改变：\n";
    for (const Difference &change : report.plan->changes)
        text += change.key + ": " + quotedOrMarked(change.actual) + " -> " + quotedOrMarked(change.expected) + "\n";
    if (report.plan->freshMacs > 0)
        text += std::to_string(report.plan->freshMacs) + " 个 MAC 地址将重新随机生成\n";
    if (report.plan->upToDate())
        text += "无变化\n";
    return text;
}
