#include "unit_Read.h"

#include <QPlainTextEdit>

namespace {

// The code viewer's width; taller, so that the map and the first WANs show at once.
const QSize kClientSize(466, 360);

} // namespace

TfrmRead::TfrmRead(const QString &text, QWidget *owner)
    : TextViewer(owner, kClientSize, "eRead")
{
    setObjectName(QStringLiteral("frmRead"));
    setWindowTitle(QStringLiteral("路由器当前设置"));
    // The main window's font, which has the Chinese glyphs of the text.
    if (owner)
        setFont(owner->font());
    textBox()->setPlainText(text);
}
