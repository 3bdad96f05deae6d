/*
 * Decodes a server answer into history rows and shows them in a dialog from which one row can be
 * restored. The dialog reaches its data only through two callbacks, one that reads and one that
 * restores. Each reload replaces m_rows and rebuilds the list, whose items carry their index into
 * m_rows, so the two must change together. Selecting an item leads back through that index to its
 * row, which decides whether the button is enabled and what is restored.
 */
#include "menu/UHistorial.h"

#include "ui_UHistorial.h"

#include "framework/MessageService.h"
#include "menu/PendingRow.h"
#include "platform/dataset/Exception.h"

#include <QPushButton>
#include <QTreeWidget>

namespace {

// Seven fields describe the change, then come four for the node before it (7 to 10) and four for
// the node after it (11 to 14).
constexpr int fieldsPerRow = 15;

std::optional<HistoryNode> nodeOf(const QVariantList &fields, int first)
{
    // A null code alone marks an absent node; the other three fields are then not looked at. The
    // caller must have checked the size, since at() does no recovery from a bad index.
    if (fields.at(first).isNull())
        return std::nullopt;
    return HistoryNode {fields.at(first).toString(),
                        fields.at(first + 1).toString(),
                        fields.at(first + 2).toString(),
                        fields.at(first + 3).toString()};
}

QString actionText(const QString &action)
{
    if (action == QLatin1String("A"))
        return QStringLiteral("Alta");
    if (action == QLatin1String("B"))
        return QStringLiteral("Baja");
    // Every code other than A and B ends here, an unknown one included.
    return QStringLiteral("Modificación");
}

} // namespace

QList<HistoryRow> historyRowsFromAnswer(const QVariant &answer)
{
    const QString wrongShape
        = QStringLiteral("La respuesta del servidor al historial no tiene %1 datos por línea.")
              .arg(fieldsPerRow);
    // toList() turns a value of another type into an empty list, which would pass for a history
    // without changes. A real empty list is accepted and gives no rows.
    if (answer.metaType().id() != QMetaType::QVariantList)
        throw rulfex::Exception(wrongShape);
    QList<HistoryRow> rows;
    for (const QVariant &item : answer.toList()) {
        const QVariantList fields = item.toList();
        // The size is checked before the fixed indexes below are used. One bad line rejects the
        // whole answer.
        if (item.metaType().id() != QMetaType::QVariantList || fields.size() != fieldsPerRow)
            throw rulfex::Exception(wrongShape);
        HistoryRow row;
        row.number = fields.at(0).toLongLong();
        row.changeSet = fields.at(1).toLongLong();
        row.when = fields.at(2).toDateTime();
        row.user = fields.at(3).toString();
        row.command = fields.at(4).toString();
        row.action = fields.at(5).toString();
        row.group = fields.at(6).toInt();
        row.before = nodeOf(fields, 7);
        row.after = nodeOf(fields, 11);
        rows.append(row);
    }
    return rows;
}

bool restorable(const HistoryRow &row)
{
    return row.before.has_value();
}

QString historyNodeText(const std::optional<HistoryNode> &node)
{
    if (!node)
        return QStringLiteral("-");
    // Passing both values in one call keeps a "%2" inside a code from being taken as a
    // placeholder. Code "0102 " and name "Caja" with program "P1" give "0102 Caja [P1]"; a blank
    // program gives no brackets.
    QString text = QStringLiteral("%1 %2").arg(node->code.trimmed(), node->name.trimmed());
    if (!node->program.trimmed().isEmpty())
        text += QStringLiteral(" [%1]").arg(node->program.trimmed());
    return text;
}

TFrmHistorial::TFrmHistorial(const QString &subject, Read read, Restore restore, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TFrmHistorial>())
    , m_subject(subject)
    , m_read(std::move(read))
    , m_restore(std::move(restore))
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Historial %1").arg(subject));
    ui->BtnRestaurar->setVisible(bool(m_restore));
    connect(ui->BtnCerrar, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->BtnRestaurar, &QPushButton::clicked, this, &TFrmHistorial::restoreSelected);
    connect(
        ui->LstHistorial, &QTreeWidget::currentItemChanged, this, &TFrmHistorial::selectionChanged);
    // Comes last because it uses the callbacks and widgets set above; the read therefore already
    // runs during construction.
    reload();
}

// Defined here, where the Ui class is complete, as the unique_ptr needs to delete it.
TFrmHistorial::~TFrmHistorial() = default;

void TFrmHistorial::reload()
{
    try {
        m_rows = m_read();
    } catch (const std::exception &error) {
        // Drops the rows of the previous read, so that none of them can be restored after a failed
        // one.
        m_rows.clear();
        MessageService::error(rulfex::messageOf(error));
    }
    ui->LstHistorial->clear();
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const HistoryRow &row = m_rows.at(i);
        auto *item = new QTreeWidgetItem(ui->LstHistorial,
                                         {row.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                          row.user,
                                          row.command,
                                          actionText(row.action),
                                          historyNodeText(row.before),
                                          historyNodeText(row.after)});
        // Ties the item to its row, whatever the texts in the columns say.
        item->setData(0, Qt::UserRole, int(i));
    }
    for (int column = 0; column < ui->LstHistorial->columnCount(); ++column)
        ui->LstHistorial->resizeColumnToContents(column);
    // Nothing here sorts the rows: the order this text announces is the one the read callback
    // delivers.
    ui->LblResumen->setText(m_rows.isEmpty()
                                ? QStringLiteral("No hay cambios registrados %1.").arg(m_subject)
                                : QStringLiteral("%1 cambio(s) %2, del más reciente al más "
                                                 "antiguo.")
                                      .arg(m_rows.size())
                                      .arg(m_subject));
    // A list that was and stays empty sends no selection signal, so the button is set here.
    selectionChanged();
}

const HistoryRow *TFrmHistorial::selectedRow() const
{
    const QTreeWidgetItem *item = ui->LstHistorial->currentItem();
    // The pointer leads into m_rows and is valid only until the next reload.
    return item ? &m_rows.at(item->data(0, Qt::UserRole).toInt()) : nullptr;
}

void TFrmHistorial::selectionChanged()
{
    const HistoryRow *row = selectedRow();
    ui->BtnRestaurar->setEnabled(m_restore && row && restorable(*row));
}

void TFrmHistorial::restoreSelected()
{
    const HistoryRow *row = selectedRow();
    // Tested again because this method is public and can be called while the button is disabled.
    if (!m_restore || !row || !restorable(*row))
        return;
    QString where;
    try {
        where = m_restore(*row);
    } catch (const std::exception &error) {
        MessageService::error(rulfex::messageOf(error));
        // A failed restore is not counted and leaves the list and its selection as they were.
        return;
    }
    ++m_restores;
    MessageService::information(where);
    // Replaces m_rows, so row must not be used after this call.
    reload();
}
