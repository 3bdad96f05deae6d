/*
 * Turns the server's answer to a menu check into typed rows, lists them, and lets the user pick
 * one or run a repair. findingRowsFromAnswer validates the answer before a row reaches the dialog.
 * setFindings keeps a copy of the rows and gives each tree line its index in that copy, which
 * itemActivated turns into the choice that chosen() returns. A successful repair feeds its
 * remaining findings through setFindings again.
 */
#include "menu/URevisarMenu.h"

#include "ui_URevisarMenu.h"

#include "framework/MessageService.h"
#include "menu/PendingRow.h"
#include "platform/dataset/Exception.h"

#include <QPushButton>
#include <QTreeWidget>

QList<MenuFindingRow> findingRowsFromAnswer(const QVariant &answer)
{
    // The type is tested explicitly because toList() turns an unsuitable value into an empty list,
    // which would read as a menu with no findings.
    if (answer.metaType().id() != QMetaType::QVariantList)
        throw rulfex::Exception(
            QStringLiteral("La respuesta del servidor a la revisión del menú no es una lista."));
    QList<MenuFindingRow> rows;
    for (const QVariant &item : answer.toList()) {
        const QVariantList fields = item.toList();
        // The size test must come before the at() calls below, which need all five positions to
        // exist.
        if (item.metaType().id() != QMetaType::QVariantList || fields.size() != 5)
            throw rulfex::Exception(QStringLiteral(
                "La respuesta del servidor a la revisión del menú no tiene cinco datos por "
                "hallazgo."));
        rows.append({fields.at(0).toInt(),
                     fields.at(1).toString(),
                     fields.at(2).toString(),
                     fields.at(3).toString(),
                     fields.at(4).toString()});
    }
    return rows;
}

TFrmRevisarMenu::TFrmRevisarMenu(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TFrmRevisarMenu>())
{
    ui->setupUi(this);
    ui->BtnReparar->setVisible(false);
    connect(ui->BtnCerrar, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->BtnReparar, &QPushButton::clicked, this, &TFrmRevisarMenu::repairClicked);
    connect(ui->LstHallazgos, &QTreeWidget::itemActivated, this, &TFrmRevisarMenu::itemActivated);
}

TFrmRevisarMenu::~TFrmRevisarMenu() = default;

void TFrmRevisarMenu::setFindings(const QList<MenuFindingRow> &findings)
{
    m_findings = findings;
    // The old index refers to the list just replaced, so it is dropped with it.
    m_chosen = -1;
    ui->LstHallazgos->clear();
    for (qsizetype i = 0; i < findings.size(); ++i) {
        const MenuFindingRow &finding = findings.at(i);
        auto *item = new QTreeWidgetItem(ui->LstHallazgos,
                                         {QString::number(finding.group),
                                          finding.code,
                                          finding.kind,
                                          finding.codePath,
                                          finding.message});
        item->setData(0, Qt::UserRole, int(i));
    }
    // The last column, the message, is left out of the fitting.
    for (int column = 0; column < ui->LstHallazgos->columnCount() - 1; ++column)
        ui->LstHallazgos->resizeColumnToContents(column);
    ui->LblResumen->setText(
        findings.isEmpty()
            ? QStringLiteral("El menú no tiene hallazgos.")
            : QStringLiteral("%1 hallazgo(s). Doble clic para ir al nodo.").arg(findings.size()));
}

void TFrmRevisarMenu::setRepair(Repair repair)
{
    m_repair = std::move(repair);
    ui->BtnReparar->setVisible(bool(m_repair));
}

const MenuFindingRow *TFrmRevisarMenu::chosen() const
{
    // The pointer leads into m_findings, so it holds only until the next setFindings call or the
    // end of the dialog.
    return m_chosen < 0 ? nullptr : &m_findings.at(m_chosen);
}

void TFrmRevisarMenu::repairClicked()
{
    QString summary;
    QList<MenuFindingRow> left;
    try {
        // The result goes into a local list, so an exception leaves the shown rows and the choice
        // as they were.
        left = m_repair(summary);
    } catch (const std::exception &error) {
        // Refused or failed: nothing was changed, the findings shown still hold.
        MessageService::error(rulfex::messageOf(error));
        return;
    }
    setFindings(left);
    // setFindings has just rewritten the label, so the summary is put in front afterwards; set
    // earlier, it would be lost.
    ui->LblResumen->setText(summary + QLatin1Char(' ') + ui->LblResumen->text());
}

void TFrmRevisarMenu::itemActivated(QTreeWidgetItem *item)
{
    if (!item)
        return;
    // Stored before accept(), so chosen() is ready when the dialog closes.
    m_chosen = item->data(0, Qt::UserRole).toInt();
    accept();
}
