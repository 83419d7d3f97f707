/*
 * Judges the bytes by their opening mark and by NULs, and changes `text` only after both tests
 * pass.
 */
#include "TextFileCheck.h"

std::string checkTextFile(std::string_view &text)
{
    constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
    // substr stops at the end of the text, so an empty or one-byte file just compares unequal.
    if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF")
        return "UTF-16 text (what Windows PowerShell 5.1 writes with > or Out-File); save it as UTF-8, e.g. with "
               "Set-Content -Encoding utf8 or Notepad's Save As, encoding UTF-8";
    if (text.find('\0') != std::string_view::npos)
        return "NUL bytes, which UTF-8 text never holds (UTF-16 without its mark reads so); save it as UTF-8";
    if (text.substr(0, kUtf8Mark.size()) == kUtf8Mark)
        text.remove_prefix(kUtf8Mark.size());
    return {};
}
