#include "PortloomVersion.h"
#include "unit_wan.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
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
    // Answered before Qt starts, so it works without a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", kProgram, PORTLOOM_VERSION);
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Portloom"));
    QApplication::setApplicationVersion(QStringLiteral(PORTLOOM_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/portloom.svg")));
    TfrmWan frmWan(kEdition);
    frmWan.show();
    return QApplication::exec();
}
