/*
 * Shows a script in the base class's read-only text box: the constructor sets title and font, then
 * FormCreate converts the line ends and fills it.
 */
#include "unit_Code.h"

#include "WindowTexts.h"

#include <QFontDatabase>
#include <QPlainTextEdit>

TfrmCode::TfrmCode(const QString &sCode, QWidget *owner)
    : TextViewer(owner, QSize(466, 262), "eCode")
{
    setObjectName(QStringLiteral("frmCode"));
    setWindowTitle(
        QString::fromUtf8(WindowTexts::kCodeViewerTitle.data(), qsizetype(WindowTexts::kCodeViewerTitle.size())));
    QFont font;
    // Without this family the application's default one stays, still at 11 pixels.
    if (QFontDatabase::families().contains(QStringLiteral("MS Sans Serif")))
        font.setFamily(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    FormCreate(sCode);
}

void TfrmCode::FormCreate(const QString &sCode)
{
    // The script's lines end in CR LF; the text box breaks lines at LF only.
    QString text = sCode;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Plain text, so `<` or `&` in a script shows literally.
    textBox()->setPlainText(text);
}
