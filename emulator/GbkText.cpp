#include "GbkText.h"

#ifdef _WIN32

#include <vector>
#include <windows.h>

std::optional<std::string> gbkFromUtf8(std::string_view utf8)
{
    if (utf8.empty())
        return std::string();
    const int size = static_cast<int>(utf8.size());
    // Through UTF-16, the system's own road between code pages; either step refuses rather than guesses.
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (wideLength <= 0)
        return std::nullopt;
    std::vector<wchar_t> wide(static_cast<std::size_t>(wideLength));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), wideLength);
    constexpr UINT kGbk = 936;
    BOOL usedDefault = FALSE;
    const int length
        = WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, nullptr, 0, nullptr, &usedDefault);
    if (length <= 0 || usedDefault)
        return std::nullopt;
    std::string gbk(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, gbk.data(), length, nullptr, nullptr);
    return gbk;
}

#else

#include <iconv.h>

std::optional<std::string> gbkFromUtf8(std::string_view utf8)
{
    const iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // A GBK character takes at most two bytes, never more than its UTF-8 form (one byte for ASCII, two or more
    // otherwise), so the output fits in as many bytes as the input.
    std::string gbk(utf8.size(), '\0');
    char *in = const_cast<char *>(utf8.data());
    std::size_t inLeft = utf8.size();
    char *out = gbk.data();
    std::size_t outLeft = gbk.size();
    const bool whole = iconv(cd, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
    iconv_close(cd);
    if (!whole)
        return std::nullopt;
    gbk.resize(gbk.size() - outLeft);
    return gbk;
}

#endif
