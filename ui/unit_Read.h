#pragma once

#include "TextViewer.h"

/// The router settings viewer: what a read of the router found and what an apply would change. Opened by the read
/// button of the main window.
class TfrmRead : public TextViewer
{
    Q_OBJECT

public:
    /// A viewer showing `text` (lines ended by LF), owned by `owner`.
    TfrmRead(const QString &text, QWidget *owner);
};
