#pragma once

#include <QDialog>

/// The router settings viewer: what a read of the router found and what an apply would change, read-only, in a
/// fixed window (QDialog centres it over its owner). Opened by the read button of the main window.
class TfrmRead : public QDialog
{
    Q_OBJECT

public:
    /// A viewer showing `text` (lines ended by LF), owned by `owner`.
    TfrmRead(const QString &text, QWidget *owner);
};
