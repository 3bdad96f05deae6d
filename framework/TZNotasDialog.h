#pragma once

#include "framework/FormsExport.h"

#include <QDateTime>
#include <QDialog>

#include <memory>

namespace Ui {
class TZNotasDialog;
}

// The editor of one record's notes. It only collects: the caller reads Text() after exec().
class RULFEX_FORMS_EXPORT TZNotasDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TZNotasDialog(QWidget *parent = nullptr);
    ~TZNotasDialog() override;

    void setTitulo(const QString &titulo);
    void setRegistro(const QString &registro);
    // Who wrote the notes last and when; nothing is shown for an empty author.
    void setModificado(const QString &usuario, const QDateTime &cuando);
    QString Text() const;
    void setText(const QString &text);

private:
    std::unique_ptr<Ui::TZNotasDialog> ui;
};
