#pragma once

#include "TextViewer.h"

/// The code viewer: the last built script, read-only, in a fixed window (QDialog centres it over its owner).
class TfrmCode : public TextViewer
{
    Q_OBJECT

public:
    /// A viewer showing `sCode` (lines ended by CR LF), owned by `owner`.
    TfrmCode(const QString &sCode, QWidget *owner);

private:
    void FormCreate(const QString &sCode);
};
