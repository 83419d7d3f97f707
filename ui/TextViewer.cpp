#include "TextViewer.h"

#include <QPlainTextEdit>

TextViewer::TextViewer(QWidget *owner, QSize size, const char *textBoxName)
    : QDialog(owner,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowCloseButtonHint)
    , m_textBox(new QPlainTextEdit(this))
{
    setFixedSize(size);
    m_textBox->setObjectName(QString::fromLatin1(textBoxName));
    m_textBox->setGeometry(0, 0, size.width(), size.height());
    m_textBox->setReadOnly(true);
    m_textBox->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_textBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Read-only still lets the text be selected and copied, with the keyboard as well as the mouse.
    m_textBox->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}
