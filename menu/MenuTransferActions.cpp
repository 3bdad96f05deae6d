/*
 * Runs export as dialog, server call and file write, and import as dialog, file read, plan shown
 * in a preview and server import. Both go through m_call with a CallArgs list whose last entry
 * starts empty and holds the answer afterwards. A cancelled dialog ends either path with an empty
 * result, before any export or import is asked of the server. Nothing here catches an Exception or
 * what m_call throws, so a failed step stops the ones after it.
 */
#include "menu/MenuTransferActions.h"

#include "platform/dataset/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

namespace rulfex {

namespace {

const QString jsonFilter = QStringLiteral("Menú en JSON (*.json)");
const QString csvFilter = QStringLiteral("Menú en CSV para hojas de cálculo (*.csv)");
const QString menuFilesFilter = QStringLiteral("Archivos de menú (*.json *.csv)");
const QString allFilesFilter = QStringLiteral("Todos los archivos (*)");

// The name is put in last, so a "%1" inside it stays as typed. Group 7 with " Ventas " gives "7 -
// Ventas".
QString groupCaption(int group, const QString &groupName)
{
    return QStringLiteral("%1 - %2").arg(group).arg(groupName.trimmed());
}

QString suffixOf(MenuFileKind kind)
{
    return kind == MenuFileKind::Csv ? QStringLiteral("csv") : QStringLiteral("json");
}

// The widget dialog, the same on every desktop, so its look and its answers do not depend on
// the platform's own.
void useWidgetDialog(QFileDialog &dialog)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
}

QString chosenFile(const QFileDialog &dialog)
{
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.constFirst();
}

} // namespace

// The suffix wins over the filter, in either letter case: "menu.CSV" is Csv even under the JSON
// filter. With another suffix or none, only the CSV filter gives Csv, so "menu.txt" under the JSON
// filter is Json.
MenuFileKind menuFileKindFor(const QString &fileName, const QString &nameFilter)
{
    const QString suffix = QFileInfo(fileName).suffix();
    if (suffix.compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0)
        return MenuFileKind::Csv;
    if (suffix.compare(QLatin1String("json"), Qt::CaseInsensitive) == 0)
        return MenuFileKind::Json;
    return nameFilter == csvFilter ? MenuFileKind::Csv : MenuFileKind::Json;
}

QString menuFileKindWord(MenuFileKind kind)
{
    return kind == MenuFileKind::Csv ? QStringLiteral("CSV") : QStringLiteral("JSON");
}

void writeWholeFile(const QString &fileName, const QByteArray &content)
{
    QSaveFile file(fileName);
    // The first failure skips the steps after it, and a short write counts as one. Without a
    // commit, QSaveFile drops its temporary file when destroyed, which is what lets the message
    // say the old file is unchanged.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        throw Exception(QStringLiteral("No se pudo escribir el archivo %1: %2. El archivo quedó "
                                       "como estaba.")
                            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
}

QByteArray readWholeFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("No se pudo leer el archivo %1: %2.")
                            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    const QByteArray content = file.readAll();
    // readAll reports no failure of its own and may return only part of the file, so the error
    // state tells a failed read from an empty file.
    if (file.error() != QFileDevice::NoError)
        throw Exception(QStringLiteral("No se pudo leer el archivo %1: %2.")
                            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return content;
}

MenuTransferActions::MenuTransferActions(QWidget *parent, ServerCall call)
    : m_parent(parent)
    , m_call(std::move(call))
{
}

QString MenuTransferActions::exportMenu(int group, const QString &groupName)
{
    QFileDialog dialog(
        m_parent,
        QStringLiteral("Exportar el menú del grupo %1").arg(groupCaption(group, groupName)));
    dialog.setObjectName(QStringLiteral("DlgExportarMenu"));
    useWidgetDialog(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({jsonFilter, csvFilter});
    dialog.setDefaultSuffix(suffixOf(MenuFileKind::Json));
    // The empty file name leaves the decision to the filter, so a name typed without a suffix gets
    // that of the filter chosen last.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString &f) {
        dialog.setDefaultSuffix(suffixOf(menuFileKindFor(QString(), f)));
    });
    dialog.selectFile(QStringLiteral("menu-grupo-%1.json").arg(group));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QString fileName = chosenFile(dialog);
    if (fileName.isEmpty())
        return {};
    CallArgs args {
        {group, false},
        {menuFileKindWord(menuFileKindFor(fileName, dialog.selectedNameFilter())), false},
        {QVariant(), true}};
    // The answer arrives before the file is touched, so a call that throws leaves the disk
    // unchanged.
    m_call(QStringLiteral("ExportarMenu"), args);
    writeWholeFile(fileName, args.constLast().value.toByteArray());
    return fileName;
}

std::optional<ImportPreview> MenuTransferActions::importMenu(int group, const QString &groupName)
{
    const QString caption = groupCaption(group, groupName);
    QFileDialog chooser(m_parent, QStringLiteral("Importar un menú al grupo %1").arg(caption));
    chooser.setObjectName(QStringLiteral("DlgImportarMenu"));
    useWidgetDialog(chooser);
    chooser.setAcceptMode(QFileDialog::AcceptOpen);
    chooser.setFileMode(QFileDialog::ExistingFile);
    chooser.setNameFilters({menuFilesFilter, jsonFilter, csvFilter, allFilesFilter});
    if (chooser.exec() != QDialog::Accepted || chosenFile(chooser).isEmpty())
        return std::nullopt;
    const QString fileName = chosenFile(chooser);
    // Read once, so the plans and the final import send the same bytes even if the file changes on
    // disk meanwhile.
    const QByteArray content = readWholeFile(fileName);

    // The planner captures group and content by reference, so the preview must not outlive this
    // call.
    TFrmImportarMenu preview(
        fileName,
        caption,
        [&](MenuImportMode mode) { return planImport(group, content, mode); },
        m_parent);
    if (preview.exec() != QDialog::Accepted)
        return std::nullopt;
    CallArgs args {{group, false},
                   {content, false},
                   {importModeWord(preview.mode()), false},
                   {QVariant(), true}};
    m_call(QStringLiteral("ImportarMenu"), args);
    return importPreviewFromAnswer(args.constLast().value);
}

// Takes the same four arguments, in the same order, as the ImportarMenu call in importMenu.
ImportPreview
MenuTransferActions::planImport(int group, const QByteArray &content, MenuImportMode mode)
{
    CallArgs args {
        {group, false}, {content, false}, {importModeWord(mode), false}, {QVariant(), true}};
    m_call(QStringLiteral("PlanearImportacion"), args);
    return importPreviewFromAnswer(args.constLast().value);
}

} // namespace rulfex
