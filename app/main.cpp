#include "PortloomVersion.h"
#include "Terminal.h"
#include "unit_wan.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(PORTLOOM_EDITION_1_6)
constexpr Edition kEdition = Edition::V1_6;
constexpr const char *kProgram = "portloom-1.6";
#else
constexpr Edition kEdition = Edition::V1_8;
constexpr const char *kProgram = "portloom";
#endif

int main(int argc, char *argv[])
{
    // Answered before Qt starts, so it works without a display; on Windows in the console it was typed in.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        Terminal::useParentConsole();
        std::printf("%s %s\n", kProgram, PORTLOOM_VERSION);
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Portloom"));
    QApplication::setApplicationVersion(QStringLiteral(PORTLOOM_VERSION));
#if defined(PORTLOOM_SVG_ICON)
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/portloom.svg")));
#endif
    TfrmWan frmWan(kEdition);
    frmWan.show();
    const int status = QApplication::exec();
    // A name lookup the window gave up on may still be waiting for a name server, and the application would wait for
    // it on its way out, for minutes when the server never answers. Nothing is kept or saved, so the program ends
    // here, as the operator asked by closing the window.
    std::fflush(nullptr);
    std::_Exit(status);
}
