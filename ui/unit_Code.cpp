#include "unit_Code.h"

#include <QFontDatabase>
#include <QPlainTextEdit>

namespace {

constexpr int kClientWidth = 466;
constexpr int kClientHeight = 262;

} // namespace

TfrmCode::TfrmCode(const QString &sCode, QWidget *owner)
    : QDialog(owner,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmCode"));
    setWindowTitle(QStringLiteral("详细代码"));
    setFixedSize(kClientWidth, kClientHeight);
    QFont font;
    if (QFontDatabase::families().contains(QStringLiteral("MS Sans Serif")))
        font.setFamily(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);

    auto *eCode = new QPlainTextEdit(this);
    eCode->setObjectName(QStringLiteral("eCode"));
    eCode->setGeometry(0, 0, kClientWidth, kClientHeight);
    eCode->setReadOnly(true);
    eCode->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    eCode->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    eCode->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Read-only still lets the text be selected and copied, with the keyboard as well as the mouse.
    eCode->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    FormCreate(sCode);
}

void TfrmCode::FormCreate(const QString &sCode)
{
    // The script's lines end in CR LF; the text box breaks lines at LF only.
    QString text = sCode;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    findChild<QPlainTextEdit *>(QStringLiteral("eCode"))->setPlainText(text);
}
