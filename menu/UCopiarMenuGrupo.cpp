/*
 * Lets the user pick a source group and choose between replacing and merging for a copy into the
 * target group's menu. It copies nothing itself: the choices are read through sourceGroup(),
 * sourceName() and replaces().
 */
#include "menu/UCopiarMenuGrupo.h"

#include "ui_UCopiarMenuGrupo.h"

#include <QPushButton>

TFrmCopiarMenuGrupo::TFrmCopiarMenuGrupo(const Group &target,
                                         const QList<Group> &groups,
                                         QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TFrmCopiarMenuGrupo>())
{
    ui->setupUi(this);
    ui->LblDestino->setText(QStringLiteral("Destino: el menú del grupo %1 %2.")
                                .arg(target.first)
                                .arg(target.second.trimmed()));
    for (const Group &group : groups) {
        // Leaving the target out keeps a menu from being copied onto itself.
        if (group.first != target.first)
            ui->CmbGrupoOrigen->addItem(
                QStringLiteral("%1 %2").arg(group.first).arg(group.second.trimmed()), group.first);
    }
    ui->BtnsCopiarMenu->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Copiar"));
    // Without another group there is nothing to copy, so the dialog can only be cancelled.
    ui->BtnsCopiarMenu->button(QDialogButtonBox::Ok)->setEnabled(ui->CmbGrupoOrigen->count() > 0);
    ui->BtnsCopiarMenu->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    connect(ui->BtnsCopiarMenu, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->BtnsCopiarMenu, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

TFrmCopiarMenuGrupo::~TFrmCopiarMenuGrupo() = default;

// Returns -1 when the list has no current entry.
int TFrmCopiarMenuGrupo::sourceGroup() const
{
    return ui->CmbGrupoOrigen->currentIndex() < 0 ? -1 : ui->CmbGrupoOrigen->currentData().toInt();
}

// This is the text as listed, code included: group 3 named "VENTAS " gives "3 VENTAS".
QString TFrmCopiarMenuGrupo::sourceName() const
{
    return ui->CmbGrupoOrigen->currentText();
}

bool TFrmCopiarMenuGrupo::replaces() const
{
    return ui->RbtReemplazar->isChecked();
}

// For a code not listed, the target's own included, returns false and keeps the present choice.
bool TFrmCopiarMenuGrupo::chooseSource(int group)
{
    const int index = ui->CmbGrupoOrigen->findData(group);
    if (index < 0)
        return false;
    ui->CmbGrupoOrigen->setCurrentIndex(index);
    return true;
}

// Checks the wanted button rather than unchecking the other, since an exclusive radio button is
// released by checking its neighbour.
void TFrmCopiarMenuGrupo::setReplaces(bool replace)
{
    (replace ? ui->RbtReemplazar : ui->RbtFusionar)->setChecked(true);
}
