/*
 * Reads the server's answers about two groups into typed rows and runs the dialog that shows them.
 * compareClicked() is the centre: it gets a comparison from the function passed to the
 * constructor, keeps the second group and the differences, and fills the trees and the list.
 * Choosing a difference, previewing and printing work from those kept values, so they follow the
 * last comparison that succeeded and not the group now chosen in the combo box.
 */
#include "menu/UCompararGrupos.h"

#include "ui_UCompararGrupos.h"

#include "framework/MessageService.h"
#include "menu/PendingRow.h"
#include "platform/dataset/Exception.h"

#include <QBrush>
#include <QComboBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// Each row of an answer is a list of `width` values.
QList<QVariantList> answerRows(const QVariant &answer, int width, const QString &wrongShape)
{
    // Without the type check an invalid answer would convert to an empty list and pass for "no
    // rows".
    if (answer.metaType().id() != QMetaType::QVariantList)
        throw rulfex::Exception(wrongShape);
    QList<QVariantList> rows;
    for (const QVariant &item : answer.toList()) {
        const QVariantList fields = item.toList();
        // One row of the wrong type or width refuses the whole answer, so a caller never gets part
        // of it.
        if (item.metaType().id() != QMetaType::QVariantList || fields.size() != width)
            throw rulfex::Exception(wrongShape);
        rows.append(fields);
    }
    return rows;
}

QList<ComparedTreeRow> treeRows(const QVariant &side, const QString &wrongShape)
{
    QList<ComparedTreeRow> rows;
    for (const QVariantList &fields : answerRows(side, 5, wrongShape)) {
        bool numeric = false;
        const int level = fields.at(2).toInt(&numeric);
        // Levels count from 1: a text such as "x" fails the conversion and a 0 fails the bound.
        if (!numeric || level < 1)
            throw rulfex::Exception(wrongShape);
        rows.append({fields.at(0).toString(),
                     fields.at(1).toString(),
                     level,
                     fields.at(3).toString(),
                     fields.at(4).toString()});
    }
    return rows;
}

} // namespace

// An empty list is a valid answer and gives no rows, which the dialog reports as equal menus.
QList<MenuDifferenceRow> differenceRowsFromAnswer(const QVariant &answer)
{
    QList<MenuDifferenceRow> rows;
    for (const QVariantList &fields : answerRows(
             answer,
             6,
             QStringLiteral("La respuesta del servidor a la comparación de grupos no tiene seis "
                            "datos por línea.")))
        rows.append({fields.at(0).toString(),
                     fields.at(1).toString(),
                     fields.at(2).toString(),
                     fields.at(3).toString(),
                     fields.at(4).toString(),
                     fields.at(5).toString()});
    return rows;
}

void comparedTreesFromAnswer(const QVariant &answer, GroupComparison &comparison)
{
    const QString wrongShape
        = QStringLiteral("La respuesta del servidor con los árboles de los dos grupos no tiene "
                         "dos listas de nodos de cinco datos.");
    const QVariantList sides = answer.toList();
    if (answer.metaType().id() != QMetaType::QVariantList || sides.size() != 2)
        throw rulfex::Exception(wrongShape);
    // The first tree is assigned before the second is read, so after an exception `comparison` may
    // be half filled and should be dropped.
    comparison.firstTree = treeRows(sides.at(0), wrongShape);
    comparison.secondTree = treeRows(sides.at(1), wrongShape);
}

TFrmCompararGrupos::TFrmCompararGrupos(int first,
                                       const QList<Group> &groups,
                                       Compare compare,
                                       QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TFrmCompararGrupos>())
    , m_first(first)
    , m_groups(groups)
    , m_compare(std::move(compare))
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Comparar el grupo %1 con otro grupo").arg(first));
    // The group's code travels as the item's data, so that compareWith() and compareClicked() go
    // by code and not by position in the list.
    for (const auto &[code, name] : groups) {
        if (code != first)
            ui->CmbGrupo->addItem(QStringLiteral("%1 - %2").arg(code).arg(name), code);
    }
    m_trees = new ComparedTreePair(ui->ArbolPrimero, ui->ArbolSegundo, this);
    // Extra room in the splitter is shared three to one in favour of its first pane.
    ui->SplDiferencias->setStretchFactor(0, 3);
    ui->SplDiferencias->setStretchFactor(1, 1);
    // The signs are the shapes of the trees' icons.
    ui->LblLeyenda->setText(QStringLiteral("Marcas: ◀ solo en el primero (en el árbol de la "
                                           "izquierda), ▶ solo en el segundo (en el de la "
                                           "derecha), ≠ otro programa (en los dos)."));
    // The legend explains marks that appear with a comparison, so it stays hidden until
    // compareClicked() shows it.
    ui->LblLeyenda->hide();
    connect(ui->BtnCerrar, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->BtnComparar, &QPushButton::clicked, this, &TFrmCompararGrupos::compareClicked);
    connect(ui->BtnVistaPrevia, &QPushButton::clicked, this, &TFrmCompararGrupos::previewClicked);
    connect(ui->BtnImprimir, &QPushButton::clicked, this, &TFrmCompararGrupos::printClicked);
    connect(ui->LstDiferencias,
            &QTreeWidget::currentItemChanged,
            this,
            &TFrmCompararGrupos::differenceChosen);
    updateReportButtons();
}

// Defined here because the unique_ptr needs the complete Ui class to delete it, and the header
// only declares that class.
TFrmCompararGrupos::~TFrmCompararGrupos() = default;

// The dialog keeps the bare pointer and does not delete the report, which must therefore outlive
// its use here. May be called before or after a comparison, since the buttons are updated both
// here and there.
void TFrmCompararGrupos::setReport(TRptCompararGrupos *report, const QString &userCode)
{
    m_report = report;
    m_userCode = userCode;
    updateReportButtons();
}

void TFrmCompararGrupos::updateReportButtons()
{
    for (QPushButton *button : {ui->BtnVistaPrevia, ui->BtnImprimir}) {
        button->setVisible(m_report != nullptr);
        // A later comparison that fails leaves the buttons enabled, because the previous result is
        // still held and can be printed.
        button->setEnabled(m_second != 0);
    }
}

// Created at the first request and then kept, so what the user sets in the print dialog is what
// Print() gets, and it is still set the next time.
QPrinter &TFrmCompararGrupos::printer()
{
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *m_printer;
}

// A code that is not in the list, such as that of the first group, gives index -1;
// compareClicked() then asks the user to choose a group.
void TFrmCompararGrupos::compareWith(int second)
{
    ui->CmbGrupo->setCurrentIndex(ui->CmbGrupo->findData(second));
    compareClicked();
}

// An unknown code gives an empty name instead of an error.
ComparedGroup TFrmCompararGrupos::group(int code) const
{
    for (const auto &[groupCode, name] : m_groups) {
        if (groupCode == code)
            return {code, name};
    }
    return {code, QString()};
}

// Reads m_second, which must already be that of the comparison shown. A kind other than the two
// tested here reads as "Otro programa".
QString TFrmCompararGrupos::kindText(const QString &kind) const
{
    if (kind == QLatin1String("solo-primero"))
        return QStringLiteral("Solo en el grupo %1").arg(m_first);
    if (kind == QLatin1String("solo-segundo"))
        return QStringLiteral("Solo en el grupo %1").arg(m_second);
    return QStringLiteral("Otro programa");
}

void TFrmCompararGrupos::compareClicked()
{
    if (ui->CmbGrupo->currentIndex() < 0) {
        MessageService::error(QStringLiteral("Elija el grupo con el que comparar."));
        return;
    }
    const int second = ui->CmbGrupo->currentData().toInt();
    // The result goes into a local first, so a failure leaves the trees, the list and the kept
    // values of the previous comparison together.
    GroupComparison comparison;
    try {
        comparison = m_compare(m_first, second);
    } catch (const std::exception &error) {
        MessageService::error(rulfex::messageOf(error));
        return;
    }
    // Must be set before showDifferences(), whose row texts and summary name the second group.
    m_second = second;
    m_differences = comparison.differences;
    m_trees->show(group(m_first).caption(),
                  comparison.firstTree,
                  group(second).caption(),
                  comparison.secondTree,
                  comparison.differences);
    ui->LblLeyenda->show();
    showDifferences(comparison.differences);
    updateReportButtons();
}

void TFrmCompararGrupos::showDifferences(const QList<MenuDifferenceRow> &differences)
{
    // Clearing and filling can change the current item. Unblocked, that would run
    // differenceChosen() while the list's old rows stand against the new m_differences.
    const QSignalBlocker quiet(ui->LstDiferencias);
    ui->LstDiferencias->clear();
    for (const MenuDifferenceRow &difference : differences) {
        auto *item = new QTreeWidgetItem(ui->LstDiferencias,
                                         {kindText(difference.kind),
                                          difference.path,
                                          difference.firstCode,
                                          difference.secondCode,
                                          difference.firstProgram,
                                          difference.secondProgram});
        // The colours only mark the kind; the first column says it in words.
        const QBrush mark(ComparedTreePair::markColor(difference.kind));
        for (int column = 0; column < item->columnCount(); ++column)
            item->setForeground(column, mark);
    }
    for (int column = 0; column < ui->LstDiferencias->columnCount(); ++column)
        ui->LstDiferencias->resizeColumnToContents(column);
    // With groups 3 and 5, two differences give "2 diferencia(s) entre los grupos 3 y 5."; none
    // gives the sentence that both menus are equal.
    ui->LblResumen->setText(differences.isEmpty()
                                ? QStringLiteral("Los menús de los grupos %1 y %2 son iguales.")
                                      .arg(m_first)
                                      .arg(m_second)
                                : QStringLiteral("%1 diferencia(s) entre los grupos %2 y %3.")
                                      .arg(differences.size())
                                      .arg(m_first)
                                      .arg(m_second));
}

void TFrmCompararGrupos::differenceChosen()
{
    // The row number serves as the index into m_differences, because showDifferences() adds one
    // top-level item per difference in the same order; sorting the list would break this. Without
    // a current item the row is -1 and nothing is selected.
    const int row = ui->LstDiferencias->indexOfTopLevelItem(ui->LstDiferencias->currentItem());
    if (row >= 0 && row < m_differences.size())
        m_trees->selectDifference(m_differences.at(row));
}

// Hands the kept comparison to the report before each preview or print, so the report does not lag
// behind the dialog. Returns false, and the caller stops, without a report or before the first
// comparison.
bool TFrmCompararGrupos::fillReport()
{
    if (!m_report || m_second == 0)
        return false;
    m_report->setComparison(group(m_first), group(m_second), m_differences, m_userCode);
    return true;
}

void TFrmCompararGrupos::previewClicked()
{
    if (!fillReport())
        return;
    try {
        m_report->ShowReport();
    } catch (const std::exception &error) {
        MessageService::error(rulfex::messageOf(error));
    }
}

void TFrmCompararGrupos::printClicked()
{
    if (!fillReport())
        return;
    // The dialog edits the kept printer itself, the same one that Print() receives below;
    // cancelling prints nothing.
    QPrintDialog dialog(&printer(), this);
    dialog.setObjectName(QStringLiteral("printDialog"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    try {
        m_report->Print(printer());
    } catch (const std::exception &error) {
        MessageService::error(rulfex::messageOf(error));
    }
}
