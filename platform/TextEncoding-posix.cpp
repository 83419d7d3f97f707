#include "TextEncoding.h"

#include <cerrno>
#include <iconv.h>

std::string utf8ToGbk(std::string_view utf8)
{
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::string ascii;
        for (const char ch : utf8)
            ascii.push_back(static_cast<unsigned char>(ch) < 0x80 ? ch : '?');
        return ascii;
    }
    std::string out;
    char buffer[256];
    char *in = const_cast<char *>(utf8.data());
    std::size_t inLeft = utf8.size();
    while (inLeft > 0) {
        char *outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr);
        if (rc != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // EILSEQ (no GBK form or malformed) or EINVAL (cut-off sequence): skip the lead byte and its continuation
        // bytes, and mark the gap.
        out.push_back('?');
        ++in;
        --inLeft;
        while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}
