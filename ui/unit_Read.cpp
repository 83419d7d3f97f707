#include "unit_Read.h"

#include <QPlainTextEdit>

namespace {

// The code viewer's width; taller, so that the map and the first WANs show at once.
constexpr int kClientWidth = 466;
constexpr int kClientHeight = 360;

} // namespace

TfrmRead::TfrmRead(const QString &text, QWidget *owner)
    : QDialog(owner,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmRead"));
    setWindowTitle(QStringLiteral("路由器当前设置"));
    setFixedSize(kClientWidth, kClientHeight);
    // The main window's font, which has the Chinese glyphs of the text.
    if (owner)
        setFont(owner->font());

    auto *eRead = new QPlainTextEdit(this);
    eRead->setObjectName(QStringLiteral("eRead"));
    eRead->setGeometry(0, 0, kClientWidth, kClientHeight);
    eRead->setReadOnly(true);
    eRead->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    eRead->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    eRead->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Read-only still lets the text be selected and copied, with the keyboard (Ctrl+A, Ctrl+C) as well as the mouse.
    eRead->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    eRead->setPlainText(text);
}
