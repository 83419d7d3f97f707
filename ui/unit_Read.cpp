#include "unit_Read.h"

#include "WindowTexts.h"

#include <QPlainTextEdit>

namespace {

// The code viewer's width; taller, so that the map and the first WANs show at once.
const QSize kClientSize(466, 360);

} // namespace

TfrmRead::TfrmRead(const QString &text, QWidget *owner)
    : TextViewer(owner, kClientSize, "eRead")
{
    setObjectName(QStringLiteral("frmRead"));
    setWindowTitle(
        QString::fromUtf8(WindowTexts::kReadViewerTitle.data(), qsizetype(WindowTexts::kReadViewerTitle.size())));
    // The main window's font, which has the Chinese glyphs of the text.
    if (owner)
        setFont(owner->font());
    textBox()->setPlainText(text);
}
