#include "TextEncoding.h"

#include <windows.h>

namespace {

constexpr UINT kGbkCodePage = 936;

bool isContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

/// The length of the UTF-8 sequence a byte starts, or 0 when no well-formed sequence starts with it.
std::size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

/// Appends the GBK form of one UTF-8 sequence; false when the sequence is malformed or GBK cannot hold it.
bool appendGbk(std::string_view sequence, std::string &out)
{
    wchar_t wide[2];
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, sequence.data(),
                                               static_cast<int>(sequence.size()), wide, 2);
    if (wideLength <= 0)
        return false;
    char bytes[8];
    BOOL usedDefault = FALSE;
    const int length = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide, wideLength, bytes, sizeof bytes,
                                           nullptr, &usedDefault);
    if (length <= 0 || usedDefault)
        return false;
    out.append(bytes, static_cast<std::size_t>(length));
    return true;
}

} // namespace

std::string utf8ToGbk(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[at]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++at;
            continue;
        }
        // One character at a time, so a character GBK cannot hold or a malformed sequence spoils only itself.
        const std::size_t length = sequenceLength(lead);
        if (length > 0 && at + length <= utf8.size() && appendGbk(utf8.substr(at, length), out)) {
            at += length;
            continue;
        }
        out.push_back('?');
        ++at;
        while (at < utf8.size() && isContinuation(static_cast<unsigned char>(utf8[at])))
            ++at;
    }
    return out;
}
