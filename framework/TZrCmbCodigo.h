#pragma once

#include "framework/FormsExport.h"
#include "framework/TCustomCmbCodigo.h"

// A list of descriptions whose codes are kept in ParallelItems().
class RULFEX_FORMS_EXPORT TZrCmbCodigo : public TCustomCmbCodigo
{
    Q_OBJECT
public:
    explicit TZrCmbCodigo(QWidget *parent = nullptr);
    ~TZrCmbCodigo() override;

    // The code of the chosen description, empty when none is chosen.
    QString Codigo() const { return ParallelItem(); }
    // Chooses the description of `codigo`; none when no item has it.
    void setCodigo(const QString &codigo) { setItemIndex(IndexOfParallel(codigo)); }
};
