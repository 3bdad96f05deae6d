/*
 * Searches for the menus that reach a program and lets the user pick one of the lines found. The
 * server's answer is first checked and turned into rows; the dialog keeps those rows in m_uses and
 * stores the index of its row in each tree line. Activating a line remembers that index and
 * accepts the dialog, after which the caller reads the row through chosen().
 */
#include "menu/UDondeSeUsa.h"

#include "ui_UDondeSeUsa.h"

#include "framework/MessageService.h"
#include "menu/PendingRow.h"
#include "platform/dataset/Exception.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

QList<ProgramUseRow> programUseRowsFromAnswer(const QVariant &answer)
{
    const QString wrongShape = QStringLiteral(
        "La respuesta del servidor a la búsqueda de un programa no tiene cuatro datos por línea.");
    if (answer.metaType().id() != QMetaType::QVariantList)
        throw rulfex::Exception(wrongShape);
    QList<ProgramUseRow> rows;
    for (const QVariant &item : answer.toList()) {
        // A QStringList would also convert through toList(), so the item's own type is checked as
        // well as its size.
        const QVariantList fields = item.toList();
        if (item.metaType().id() != QMetaType::QVariantList || fields.size() != 4)
            throw rulfex::Exception(wrongShape);
        rows.append({fields.at(0).toInt(),
                     fields.at(1).toString(),
                     fields.at(2).toString(),
                     fields.at(3).toString()});
    }
    return rows;
}

TFrmDondeSeUsa::TFrmDondeSeUsa(Search search, QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TFrmDondeSeUsa>())
    , m_search(std::move(search))
{
    ui->setupUi(this);
    connect(ui->BtnCerrar, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->BtnBuscar, &QPushButton::clicked, this, &TFrmDondeSeUsa::searchClicked);
    connect(ui->LstUsos, &QTreeWidget::itemActivated, this, &TFrmDondeSeUsa::itemActivated);
}

TFrmDondeSeUsa::~TFrmDondeSeUsa() = default;

void TFrmDondeSeUsa::searchProgram(const QString &program)
{
    ui->EdtPrograma->setText(program);
    searchClicked();
}

const ProgramUseRow *TFrmDondeSeUsa::chosen() const
{
    // The pointer leads into m_uses: it holds until the next successful search replaces the rows
    // or the dialog is destroyed, so a caller that needs the row longer copies it.
    return m_chosen < 0 ? nullptr : &m_uses.at(m_chosen);
}

void TFrmDondeSeUsa::searchClicked()
{
    const QString program = ui->EdtPrograma->text().trimmed();
    if (program.isEmpty()) {
        MessageService::error(QStringLiteral("Escriba el código del programa."));
        return;
    }
    try {
        // When the search throws, the assignment does not happen: the old rows, lines and summary
        // stay and still match each other.
        m_uses = m_search(program);
    } catch (const std::exception &error) {
        MessageService::error(rulfex::messageOf(error));
        return;
    }
    m_chosen = -1;
    ui->LstUsos->clear();
    for (qsizetype i = 0; i < m_uses.size(); ++i) {
        const ProgramUseRow &use = m_uses.at(i);
        auto *item = new QTreeWidgetItem(
            ui->LstUsos, {QString::number(use.group), use.groupName, use.path, use.code});
        // The index ties the line to its row in m_uses; itemActivated reads it back from column 0.
        item->setData(0, Qt::UserRole, int(i));
    }
    for (int column = 0; column < ui->LstUsos->columnCount(); ++column)
        ui->LstUsos->resizeColumnToContents(column);
    ui->LblResumen->setText(
        m_uses.isEmpty()
            ? QStringLiteral("Ningún menú llega al programa %1.").arg(program)
            : QStringLiteral("%1 camino(s) llegan al programa %2. Doble clic para ir al nodo.")
                  .arg(m_uses.size())
                  .arg(program));
}

void TFrmDondeSeUsa::itemActivated(QTreeWidgetItem *item)
{
    if (!item)
        return;
    m_chosen = item->data(0, Qt::UserRole).toInt();
    accept();
}
