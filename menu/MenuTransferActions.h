#pragma once

// The menu form's commands that write a group's menu to a file and read a file into a group.
// Exporting asks where (JSON or CSV) and writes the file whole or not at all; importing asks for
// the file, shows the preview of what the server would create and, once confirmed, has the
// server import it in one transaction. The server checks and does the work; these only ask the
// user and move the bytes.

#include "menu/UImportarMenu.h"

#include "platform/remote/AppServer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace rulfex {

enum class MenuFileKind { Json, Csv };

// The format of a file to write: by its suffix, else by the name filter chosen in the dialog.
MenuFileKind menuFileKindFor(const QString &fileName, const QString &nameFilter);
// The server's word for the format: "JSON" or "CSV".
QString menuFileKindWord(MenuFileKind kind);

// Writes `content` to `fileName` through a temporary file renamed into place, so the file is
// whole or, on a failure, left as it was. Throws rulfex::Exception naming the file.
void writeWholeFile(const QString &fileName, const QByteArray &content);
// Throws rulfex::Exception naming the file when it cannot be read.
QByteArray readWholeFile(const QString &fileName);

class MenuTransferActions
{
public:
    // Calls a late-bound method of the menu server.
    using ServerCall = std::function<void(const QString &method, CallArgs &args)>;

    // The dialogs are modal to `parent`.
    MenuTransferActions(QWidget *parent, ServerCall call);

    // Asks where and writes the menu of `group` there; returns the file written, or an empty
    // text when the user cancelled.
    QString exportMenu(int group, const QString &groupName);

    // Asks for a file and shows its preview; when confirmed, imports it into `group` and returns
    // what the import did (the nodes created parents first). Nothing when the user cancelled.
    std::optional<ImportPreview> importMenu(int group, const QString &groupName);

private:
    ImportPreview planImport(int group, const QByteArray &content, MenuImportMode mode);

    QWidget *m_parent;
    ServerCall m_call;
};

} // namespace rulfex
