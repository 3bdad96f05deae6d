#pragma once

#include "platform/report/preview/ReportUiExport.h"

#include <QFileDialog>

// Qt's own file dialog (never the desktop's), which tells files apart by their names only.
//
// A file dialog shows each file's icon and type. Qt reads a file's first bytes to type it when
// its name does not settle the type: in a folder that holds a SQLite database, that opened and
// closed the database, its -wal and its -shm inside this process. On Linux, closing any
// descriptor of a file drops every lock the process holds on it, so the next process that closed
// the database took itself for its last user and deleted the write-ahead log that the storage
// still used. This dialog opens nothing but the folders it lists.
class RULFEX_REPORT_UI_EXPORT NameTypedFileDialog : public QFileDialog
{
    Q_OBJECT
public:
    explicit NameTypedFileDialog(QWidget *parent = nullptr, const QString &caption = {});
};
