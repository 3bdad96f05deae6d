/*
 * Fills and reads the widgets of a modal notes editor and touches no storage. The caller sets the
 * title, record, author and text before running it, then takes the text back if it was accepted.
 */
#include "framework/TZNotasDialog.h"

#include "ui_TZNotasDialog.h"

#include <QPushButton>

TZNotasDialog::TZNotasDialog(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TZNotasDialog>())
{
    ui->setupUi(this);
    ui->BtnBox->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Aceptar"));
    ui->BtnBox->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    connect(ui->BtnBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->BtnBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Stays hidden until setModificado is given an author.
    ui->LblModificado->hide();
}

// Defined here, where the generated Ui class is complete, because the unique_ptr must be able to
// delete it.
TZNotasDialog::~TZNotasDialog() = default;

void TZNotasDialog::setTitulo(const QString &titulo)
{
    ui->LblTitulo->setText(titulo);
    setWindowTitle(titulo.isEmpty() ? QStringLiteral("Notas")
                                    : QStringLiteral("Notas - %1").arg(titulo));
}

void TZNotasDialog::setRegistro(const QString &registro)
{
    ui->LblRegistro->setText(registro);
}

void TZNotasDialog::setModificado(const QString &usuario, const QDateTime &cuando)
{
    // Notes that were never stored have no author, and their date is invalid, so the line would
    // have nothing to say. A date of 5 March 2024, 14:07 is shown as "05/03/2024 14:07".
    ui->LblModificado->setVisible(!usuario.isEmpty());
    ui->LblModificado->setText(
        QStringLiteral("Modificado por %1 el %2")
            .arg(usuario, cuando.toString(QStringLiteral("dd/MM/yyyy HH:mm"))));
}

QString TZNotasDialog::Text() const
{
    return ui->MemNotas->toPlainText();
}

void TZNotasDialog::setText(const QString &text)
{
    // Set as plain text, so anything in the notes that looks like markup is shown as it was typed.
    ui->MemNotas->setPlainText(text);
}
