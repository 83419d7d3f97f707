/*
 * Passes arguments, environment values, paths and output through the C library with their bytes
 * unconverted.
 */
#include "SystemText.h"

#include <cstdlib>

namespace SystemText {

std::vector<std::string> arguments(int argc, char *argv[])
{
    // With argc 0, argv + 1 would lie past the end of the range.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

std::optional<std::string> environment(const char *name)
{
    if (const char *value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

std::FILE *openFile(const std::string &path, const char *mode)
{
    return std::fopen(path.c_str(), mode);
}

bool write(std::FILE *stream, const std::string &text)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    // The flush comes first in the condition, so it runs even after a short write.
    return std::fflush(stream) == 0 && written;
}

} // namespace SystemText
