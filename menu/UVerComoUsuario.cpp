/*
 * Asks for a user code, loads that user's menu through the callback given to the constructor, and
 * shows it as a tree. effectiveRowsFromAnswer checks and converts a server answer into rows that
 * carry a level instead of a parent. showClicked rebuilds the nesting from the order and levels of
 * those rows.
 */
#include "menu/UVerComoUsuario.h"

#include "ui_UVerComoUsuario.h"

#include "framework/MessageService.h"
#include "menu/PendingRow.h"
#include "platform/dataset/Exception.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

QList<EffectiveNodeRow> effectiveRowsFromAnswer(const QVariant &answer)
{
    const QString wrongShape = QStringLiteral(
        "La respuesta del servidor al menú de un usuario no tiene cinco datos por nodo.");
    if (answer.metaType().id() != QMetaType::QVariantList)
        throw rulfex::Exception(wrongShape);
    QList<EffectiveNodeRow> rows;
    for (const QVariant &item : answer.toList()) {
        const QVariantList fields = item.toList();
        // A level below 1 is refused because showClicked subtracts 1 to get a depth; text that is
        // not a number converts to 0 and is refused too. One bad row rejects the whole answer.
        if (item.metaType().id() != QMetaType::QVariantList || fields.size() != 5
            || fields.at(1).toInt() < 1)
            throw rulfex::Exception(wrongShape);
        rows.append({fields.at(0).toString(),
                     fields.at(1).toInt(),
                     fields.at(2).toString(),
                     fields.at(3).toString(),
                     fields.at(4).toString()});
    }
    return rows;
}

TFrmVerComoUsuario::TFrmVerComoUsuario(Load load, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TFrmVerComoUsuario>())
    , m_load(std::move(load))
{
    ui->setupUi(this);
    connect(ui->BtnCerrar, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->BtnVer, &QPushButton::clicked, this, &TFrmVerComoUsuario::showClicked);
}

TFrmVerComoUsuario::~TFrmVerComoUsuario() = default;

void TFrmVerComoUsuario::showClicked()
{
    const QString user = ui->EdtUsuario->text().trimmed();
    if (user.isEmpty()) {
        MessageService::error(QStringLiteral("Escriba el código del usuario."));
        return;
    }
    QList<EffectiveNodeRow> nodes;
    try {
        // Loading comes before the tree is cleared, so a failed load leaves the previous user's
        // tree on screen.
        nodes = m_load(user);
    } catch (const std::exception &error) {
        MessageService::error(rulfex::messageOf(error));
        return;
    }
    ui->ArbolEfectivo->clear();
    // The rows come parents first, each followed by its branch: the last node of each level is
    // the parent of the next deeper one.
    QList<QTreeWidgetItem *> lastOfLevel;
    for (const EffectiveNodeRow &node : nodes) {
        const QString caption = node.program.isEmpty()
            ? node.name
            : QStringLiteral("%1 [%2]").arg(node.name, node.program);
        // Levels 1, 2, 3, 2 give depths 0, 1, 2, 1, so the fourth row hangs from the first. qMin
        // covers a skipped level: a 3 right after a 1 gets depth 1, not 2, and at(depth - 1) stays
        // in range.
        const int depth = qMin(node.level - 1, int(lastOfLevel.size()));
        QTreeWidgetItem *item = depth == 0
            ? new QTreeWidgetItem(ui->ArbolEfectivo, {caption, node.code})
            : new QTreeWidgetItem(lastOfLevel.at(depth - 1), {caption, node.code});
        // Drops the items at this depth and deeper, so the append lands exactly at index depth and
        // later rows cannot attach to a finished branch.
        lastOfLevel.resize(depth);
        lastOfLevel.append(item);
    }
    ui->ArbolEfectivo->expandAll();
    ui->ArbolEfectivo->resizeColumnToContents(0);
    ui->LblResumen->setText(
        QStringLiteral("El usuario %1 ve %2 nodo(s).").arg(user).arg(nodes.size()));
}
