/*
 * Edits filter conditions as rows of widgets in a table and passes them to the filter builder. The
 * table itself holds the state: the conditions are read back from its cells whenever the preview
 * is refreshed or the filter applied. Changes in a row lead to a new preview, which swallows
 * errors, while the buttons run through the handler, which reports them, and close the dialog only
 * on success.
 */
#include "framework/TZRDBQbeDialog.h"
#include "framework/ConnectHandler.h"

#include "ui_TZRDBQbeDialog.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>

namespace {

// Positions of a row's cell widgets; AgregarCondicion stores by them and Condiciones reads by
// them, so both must agree on the widget type in each column.
enum Column { LinkColumn, FieldColumn, OperatorColumn, ValueColumn };

} // namespace

// The builder is held by reference and must outlive the dialog.
TZRDBQbeDialog::TZRDBQbeDialog(TZRDBQbe &qbe, QWidget *parent)
    : QDialog(parent)
    , m_qbe(qbe)
    , ui(std::make_unique<Ui::TZRDBQbeDialog>())
{
    ui->setupUi(this);
    ui->GrdCondiciones->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->GrdCondiciones->horizontalHeader()->setStretchLastSection(true);
    connect(ui->BtnAgregar, &QPushButton::clicked, this, [this] { AgregarCondicion(); });
    connect(ui->BtnQuitar, &QPushButton::clicked, this, [this] {
        QuitarCondicion(ui->GrdCondiciones->currentRow());
    });
    connect(ui->BtnAplicar, &QPushButton::clicked, this, &TZRDBQbeDialog::applyClicked);
    connect(ui->BtnQuitarFiltro, &QPushButton::clicked, this, &TZRDBQbeDialog::removeFilterClicked);
    connect(ui->BtnCancelar, &QPushButton::clicked, this, &QDialog::reject);

    // Starts from the conditions in force, so reopening the dialog continues from the current
    // filter. With none, one blank row is added.
    for (const TZRDBQbe::Condicion &condicion : qbe.Condiciones())
        AgregarCondicion(condicion);
    if (qbe.Condiciones().isEmpty())
        AgregarCondicion();
    updatePreview();
}

TZRDBQbeDialog::~TZRDBQbeDialog() = default;

// Appends a row with its four widgets filled from the condition. A default condition gives link
// "y", the first field, "=" and an empty value.
void TZRDBQbeDialog::AgregarCondicion(const TZRDBQbe::Condicion &condicion)
{
    QTableWidget *grid = ui->GrdCondiciones;
    const int row = grid->rowCount();
    grid->insertRow(row);

    auto *link = new QComboBox(grid);
    link->addItem(QStringLiteral("y"), int(TZRDBQbe::Condicion::Y));
    link->addItem(QStringLiteral("o"), int(TZRDBQbe::Condicion::O));
    link->setCurrentIndex(link->findData(int(condicion.enlace)));
    // The first row's link is ignored when the expression is built, so it cannot be changed there.
    link->setEnabled(row > 0);

    auto *field = new QComboBox(grid);
    if (const rulfex::ClientDataSet *data = m_qbe.DataSet()) {
        for (const rulfex::Field *f : data->Fields()) {
            // The user sees the label, while the field name travels as item data and is what
            // Condiciones returns. Fields with a negative index are not offered.
            if (f->Index() >= 0)
                field->addItem(f->DisplayLabel(), f->FieldName());
        }
    }
    // This match ignores letter case. A name that is not found selects the first field.
    const int fieldIndex = field->findData(condicion.campo, Qt::UserRole, Qt::MatchFixedString);
    field->setCurrentIndex(fieldIndex >= 0 ? fieldIndex : 0);

    auto *op = new QComboBox(grid);
    op->addItems(TZRDBQbe::Operadores());
    const int opIndex = op->findText(condicion.operador);
    op->setCurrentIndex(opIndex >= 0 ? opIndex : 0);

    auto *value = new QLineEdit(condicion.valor, grid);
    value->setEnabled(TZRDBQbe::NecesitaValor(op->currentText()));

    // The table takes ownership of the cell widgets and deletes them with the row.
    grid->setCellWidget(row, LinkColumn, link);
    grid->setCellWidget(row, FieldColumn, field);
    grid->setCellWidget(row, OperatorColumn, op);
    grid->setCellWidget(row, ValueColumn, value);

    // The value field is the connection's context, so the connection ends when that widget is
    // deleted.
    connect(op, &QComboBox::currentTextChanged, value, [value](const QString &text) {
        value->setEnabled(TZRDBQbe::NecesitaValor(text));
    });
    // Connected only now that the four widgets are in place: the preview reads the cells of each
    // row without checking for missing ones.
    for (QComboBox *combo : {link, field, op})
        connect(combo, &QComboBox::currentIndexChanged, this, &TZRDBQbeDialog::updatePreview);
    connect(value, &QLineEdit::textChanged, this, &TZRDBQbeDialog::updatePreview);
    grid->setCurrentCell(row, ValueColumn);
    updatePreview();
}

// Removes a row together with its widgets. The row may be -1, which is what the table reports when
// no cell is current; that and other rows out of range are ignored.
void TZRDBQbeDialog::QuitarCondicion(int row)
{
    QTableWidget *grid = ui->GrdCondiciones;
    if (row < 0 || row >= grid->rowCount())
        return;
    // The rows below move up, so a row whose link was enabled may become the first.
    grid->removeRow(row);
    if (grid->rowCount() > 0) {
        // The first condition has nothing before it to join to.
        auto *first = qobject_cast<QComboBox *>(grid->cellWidget(0, LinkColumn));
        first->setEnabled(false);
    }
    updatePreview();
}

// Reads the rows from top to bottom, the order in which the conditions are joined. Nothing is
// validated here; ConstruirExpresion does that.
QList<TZRDBQbe::Condicion> TZRDBQbeDialog::Condiciones() const
{
    QList<TZRDBQbe::Condicion> condiciones;
    const QTableWidget *grid = ui->GrdCondiciones;
    for (int row = 0; row < grid->rowCount(); ++row) {
        const auto *link = qobject_cast<QComboBox *>(grid->cellWidget(row, LinkColumn));
        const auto *field = qobject_cast<QComboBox *>(grid->cellWidget(row, FieldColumn));
        const auto *op = qobject_cast<QComboBox *>(grid->cellWidget(row, OperatorColumn));
        const auto *value = qobject_cast<QLineEdit *>(grid->cellWidget(row, ValueColumn));
        TZRDBQbe::Condicion condicion;
        condicion.enlace = TZRDBQbe::Condicion::Enlace(link->currentData().toInt());
        condicion.campo = field->currentData().toString();
        condicion.operador = op->currentText();
        // A disabled value field keeps its text, so switching back from "es nulo" brings it back,
        // but it is left out of the condition.
        condicion.valor = TZRDBQbe::NecesitaValor(condicion.operador) ? value->text() : QString();
        condiciones.append(condicion);
    }
    return condiciones;
}

void TZRDBQbeDialog::updatePreview()
{
    // The dataset can be gone while the dialog is open, since the builder holds it weakly.
    const rulfex::ClientDataSet *data = m_qbe.DataSet();
    if (!data) {
        ui->LblFiltro->clear();
        return;
    }
    try {
        // The same function that Aplicar uses, so the user's part of the filter reads as it will
        // be applied. The base filter is not included.
        const QString expression = TZRDBQbe::ConstruirExpresion(Condiciones(), *data);
        ui->LblFiltro->setText(expression.isEmpty() ? QStringLiteral("Sin condiciones.")
                                                    : QStringLiteral("Filtro: %1").arg(expression));
    } catch (const std::exception &) {
        // Half-written conditions are normal while the user types; they are reported on Aplicar.
        ui->LblFiltro->setText(QStringLiteral("Complete las condiciones."));
    }
}

void TZRDBQbeDialog::applyClicked()
{
    // The rows are read inside the handler, and the dialog closes only if it reports success;
    // after a refusal the rows stay for correction.
    if (runHandler([this] { m_qbe.Aplicar(Condiciones()); }))
        accept();
}

void TZRDBQbeDialog::removeFilterClicked()
{
    if (runHandler([this] { m_qbe.QuitarFiltro(); }))
        accept();
}
