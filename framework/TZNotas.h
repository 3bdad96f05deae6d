#pragma once

#include "framework/FormsExport.h"
#include "platform/dataset/ClientDataSet.h"

#include <QDateTime>
#include <QPointer>
#include <QToolButton>

// The notes button: a click opens the notes of the dataset's current record for editing. A
// record's notes are found by `Forma` and the value of the field `Campo` of the current row; with
// no `Campo` the notes belong to the form as a whole. Notes are kept for the user of this machine
// in "notas.ini" under the application's configuration folder, with who wrote them last
// (`CodigoUsuario`) and when.
class RULFEX_FORMS_EXPORT TZNotas : public QToolButton
{
    Q_OBJECT
    Q_PROPERTY(QString TituloForma READ TituloForma WRITE setTituloForma)
    Q_PROPERTY(QString Forma READ Forma WRITE setForma)
    Q_PROPERTY(QString Campo READ Campo WRITE setCampo)
    Q_PROPERTY(QString CodigoUsuario READ CodigoUsuario WRITE setCodigoUsuario)
public:
    struct Nota
    {
        QString texto;
        QString usuario;
        QDateTime fecha;
    };

    explicit TZNotas(QWidget *parent = nullptr);
    ~TZNotas() override;

    rulfex::ClientDataSet *DataSet() const { return m_dataSet; }
    void setDataSet(rulfex::ClientDataSet *dataSet) { m_dataSet = dataSet; }
    const QString &TituloForma() const { return m_tituloForma; }
    void setTituloForma(const QString &titulo) { m_tituloForma = titulo; }
    const QString &Forma() const { return m_forma; }
    void setForma(const QString &forma) { m_forma = forma; }
    const QString &Campo() const { return m_campo; }
    void setCampo(const QString &campo) { m_campo = campo; }
    // The code of the user who writes the notes.
    const QString &CodigoUsuario() const { return m_codigoUsuario; }
    void setCodigoUsuario(const QString &codigo) { m_codigoUsuario = codigo; }

    // The value of `Campo` in the current row; throws rulfex::Exception when there is no current
    // record to take notes on. Empty without a `Campo`.
    QString RegistroActual() const;
    Nota LeerNota(const QString &registro) const;
    // An empty text removes the notes. Throws rulfex::Exception when they cannot be stored.
    void GuardarNota(const QString &registro, const QString &texto) const;

    // What a click does: the notes of the current record in a modal editor; a refusal is shown.
    void Execute();

    static QString notesFilePath();

private:
    QString storageGroup(const QString &registro) const;

    QPointer<rulfex::ClientDataSet> m_dataSet;
    QString m_tituloForma;
    QString m_forma;
    QString m_campo;
    QString m_codigoUsuario;
};
