#pragma once

#include "framework/FormsExport.h"
#include "framework/TZRDBQbe.h"

#include <QDialog>

#include <memory>

namespace Ui {
class TZRDBQbeDialog;
}

// The filter builder's dialog: one row per condition (link, field, operator, value). "Aplicar"
// filters the dataset and closes; a refusal is shown and the dialog stays. "Quitar filtro" shows
// every row again and closes.
class RULFEX_FORMS_EXPORT TZRDBQbeDialog : public QDialog
{
    Q_OBJECT
public:
    TZRDBQbeDialog(TZRDBQbe &qbe, QWidget *parent = nullptr);
    ~TZRDBQbeDialog() override;

    // The conditions as the rows show them now.
    QList<TZRDBQbe::Condicion> Condiciones() const;
    void AgregarCondicion(const TZRDBQbe::Condicion &condicion = {});
    void QuitarCondicion(int row);

private:
    void applyClicked();
    void removeFilterClicked();
    void updatePreview();

    TZRDBQbe &m_qbe;
    std::unique_ptr<Ui::TZRDBQbeDialog> ui;
};
