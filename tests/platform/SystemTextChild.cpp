// Started by the Windows tests as a program of its own: writes what it was given, as the program reads it, to the
// file named by its first argument: one argument a line, then the value of PORTLOOM_PASSWORD.
#include "SystemText.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    const std::vector<std::string> args = SystemText::arguments(argc, argv);
    if (args.empty())
        return 2;
    std::FILE *out = SystemText::openFile(args[0], "wb");
    if (!out)
        return 3;
    std::string text;
    for (std::size_t i = 1; i < args.size(); ++i)
        text += args[i] + "\n";
    text += SystemText::environment("PORTLOOM_PASSWORD").value_or("(not set)");
    const bool written = SystemText::write(out, text);
    return std::fclose(out) == 0 && written ? 0 : 4;
}
