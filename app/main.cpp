#include "unit_wan.h"

#include <QApplication>

#if defined(PORTLOOM_EDITION_1_6)
constexpr Edition kEdition = Edition::V1_6;
#else
constexpr Edition kEdition = Edition::V1_8;
#endif

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Portloom"));
    TfrmWan frmWan(kEdition);
    frmWan.show();
    return QApplication::exec();
}
