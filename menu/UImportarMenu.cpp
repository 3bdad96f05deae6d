/*
 * Decodes the server's plan of a menu import and shows it in a dialog for the user to confirm. The
 * dialog holds the result of one planning at a time: replan() drops the old one, calls the planner
 * for the checked mode and keeps either a preview or the text of the refusal, and showPreview()
 * draws whichever there is. Changing the mode plans again, so the nodes listed belong to the mode
 * checked. Confirming only accepts the dialog; the import itself is not done here.
 */
#include "menu/UImportarMenu.h"

#include "ui_UImportarMenu.h"

#include "framework/MessageService.h"
#include "menu/PendingRow.h"
#include "platform/dataset/Exception.h"

#include <QFileInfo>
#include <QHash>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

namespace {

// The argument completes the sentence, so it starts with a verb, as in "no tiene cinco partes".
[[noreturn]] void refuseAnswer(const QString &what)
{
    throw rulfex::Exception(
        QStringLiteral("La respuesta del servidor a la importación del menú %1.").arg(what));
}

// Needed beside toList(), which answers an empty list for a value of another type instead of
// failing.
bool isList(const QVariant &value)
{
    return value.metaType().id() == QMetaType::QVariantList;
}

// In order: the count of removed nodes, the created nodes, the recoded branches, and the number
// and name of the file's group.
constexpr qsizetype answerParts = 5;
constexpr qsizetype nodeFields = 5;

} // namespace

ImportPreview importPreviewFromAnswer(const QVariant &answer)
{
    const QVariantList parts = answer.toList();
    // The size is tested before parts 1 and 2 are read. Empty lists pass; the numbers and the name
    // are converted without a check of their type.
    if (!isList(answer) || parts.size() != answerParts || !isList(parts.at(1))
        || !isList(parts.at(2)))
        refuseAnswer(QStringLiteral("no tiene cinco partes"));
    ImportPreview preview;
    preview.removed = parts.at(0).toInt();
    for (const QVariant &item : parts.at(1).toList()) {
        const QVariantList fields = item.toList();
        if (!isList(item) || fields.size() != nodeFields)
            refuseAnswer(QStringLiteral("no tiene cinco datos por nodo"));
        // The values fill ImportNodeRow by position, so the order of its members must stay that of
        // the answer.
        preview.created.append({fields.at(0).toString(),
                                fields.at(1).toString(),
                                fields.at(2).toString(),
                                fields.at(3).toString(),
                                fields.at(4).toString()});
    }
    // Only the number of branches is kept; the entries of this list are not examined.
    preview.recodedBranches = int(parts.at(2).toList().size());
    preview.fileGroup = parts.at(3).toInt();
    preview.fileGroupName = parts.at(4).toString();
    return preview;
}

QString importModeWord(MenuImportMode mode)
{
    return mode == MenuImportMode::Replace ? QStringLiteral("REEMPLAZAR")
                                           : QStringLiteral("FUSIONAR");
}

QString replaceQuestion(MenuImportMode mode, const ImportPreview &preview, const QString &group)
{
    // An empty text means that there is nothing to ask, and importClicked() then goes straight on.
    // With 12 nodes removed and 15 created, the question names both numbers and the group.
    if (mode != MenuImportMode::Replace || preview.removed == 0)
        return {};
    return QStringLiteral("Se eliminarán los %1 nodo(s) del menú del grupo %2 y se crearán %3. "
                          "¿Desea reemplazar el menú?")
        .arg(preview.removed)
        .arg(group)
        .arg(preview.created.size());
}

QString importNodeAction(MenuImportMode mode, const ImportNodeRow &node)
{
    if (mode == MenuImportMode::Replace)
        return QStringLiteral("Se crea");
    // Only a merge compares the codes: a node with code "0105" that was "0103" in the file gets
    // the text below with "0103".
    if (node.code == node.fileCode)
        return QStringLiteral("Se agrega al menú");
    return QStringLiteral("Se agrega con otro código (en el archivo: %1)").arg(node.fileCode);
}

TFrmImportarMenu::TFrmImportarMenu(const QString &fileName,
                                   const QString &group,
                                   Planner planner,
                                   QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TFrmImportarMenu>())
    , m_fileName(fileName)
    , m_group(group)
    , m_planner(std::move(planner))
{
    ui->setupUi(this);
    connect(ui->BtnCancelar, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->BtnImportar, &QPushButton::clicked, this, &TFrmImportarMenu::importClicked);
    // Each button of the pair answers once: for the one checked.
    for (QRadioButton *choice : {ui->RbFusionar, ui->RbReemplazar})
        connect(choice, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                replan();
        });
    // Plans for the mode the form starts with, so the planner is already called during
    // construction.
    replan();
}

TFrmImportarMenu::~TFrmImportarMenu() = default;

MenuImportMode TFrmImportarMenu::mode() const
{
    // Merging, which removes nothing, is also the answer when neither button is checked.
    return ui->RbReemplazar->isChecked() ? MenuImportMode::Replace : MenuImportMode::Merge;
}

const ImportPreview *TFrmImportarMenu::preview() const
{
    // Points into the dialog's own plan; the next replan() makes the pointer invalid.
    return m_preview ? &*m_preview : nullptr;
}

void TFrmImportarMenu::replan()
{
    // Cleared before planning, so that a planner that throws cannot leave the other mode's plan
    // ready to be confirmed.
    m_preview.reset();
    m_refusal.clear();
    try {
        m_preview = m_planner(mode());
    } catch (const std::exception &error) {
        // Catches every standard exception, so a malformed answer is shown in the same way as a
        // refused file.
        m_refusal = rulfex::messageOf(error);
    }
    showPreview();
}

void TFrmImportarMenu::showPreview()
{
    // Group 0 stands for no known origin and adds no text. The trim removes the space left by an
    // empty name: group 3 without one gives ", exportado del grupo 3".
    const QString origin = m_preview && m_preview->fileGroup != 0
        ? QStringLiteral(", exportado del grupo %1 %2")
              .arg(m_preview->fileGroup)
              .arg(m_preview->fileGroupName)
              .trimmed()
        : QString();
    ui->LblArchivo->setText(QStringLiteral("Archivo %1%2. Se importa al grupo %3.")
                                .arg(QFileInfo(m_fileName).fileName(), origin, m_group));
    // Emptied before the early return below, so a refusal is not shown beside the nodes of an
    // earlier plan.
    ui->LstNodos->clear();
    ui->BtnImportar->setEnabled(m_preview.has_value());
    if (!m_preview) {
        ui->LblResumen->setText(m_refusal);
        ui->LblResumen->setStyleSheet(QStringLiteral("color: #a00000;"));
        return;
    }
    // Removes the red that an earlier refusal may have left.
    ui->LblResumen->setStyleSheet(QString());
    QHash<QString, QTreeWidgetItem *> items;
    for (const ImportNodeRow &node : std::as_const(m_preview->created)) {
        const QStringList columns {
            node.name, node.code, node.program, importNodeAction(mode(), node)};
        // Works because parents come before their children and are stored under their final code.
        // A node whose parent is not among the created ones goes to the top level.
        QTreeWidgetItem *parent = items.value(node.parent);
        auto *item = parent ? new QTreeWidgetItem(parent, columns)
                            : new QTreeWidgetItem(ui->LstNodos, columns);
        items.insert(node.code, item);
    }
    ui->LstNodos->expandAll();
    // Done after expanding, because only rows that are laid out count for the width. The last
    // column is left out.
    for (int column = 0; column < ui->LstNodos->columnCount() - 1; ++column)
        ui->LstNodos->resizeColumnToContents(column);
    const qsizetype created = m_preview->created.size();
    if (mode() == MenuImportMode::Replace)
        ui->LblResumen->setText(QStringLiteral("Se eliminarán los %1 nodo(s) del menú del grupo y "
                                               "se crearán %2.")
                                    .arg(m_preview->removed)
                                    .arg(created));
    else
        ui->LblResumen->setText(QStringLiteral("Se agregarán %1 nodo(s) al menú del grupo; %2 "
                                               "rama(s) toman otro código porque los suyos ya "
                                               "están en uso.")
                                    .arg(created)
                                    .arg(m_preview->recodedBranches));
}

void TFrmImportarMenu::importClicked()
{
    if (!m_preview)
        return;
    const QString question = replaceQuestion(mode(), *m_preview, m_group);
    // Declining returns to the open dialog with its plan intact, so the user can still switch to
    // merging.
    if (!question.isEmpty() && !MessageService::confirmation(question))
        return;
    accept();
}
