#pragma once

#include "framework/FormsExport.h"
#include "platform/dataset/ClientDataSet.h"

#include <QObject>
#include <QPointer>

// The filter builder: the user writes conditions (field, operator, value, joined by "y" / "o")
// in a dialog and the dataset shows only the rows that meet them (its Filter and Filtered). A
// filter that the dataset had when it was given stays in force beside the user's conditions, and
// "Quitar filtro" goes back to it. Values are written into the expression as literals, quoted,
// so nothing the user types can change the expression's shape.
class RULFEX_FORMS_EXPORT TZRDBQbe : public QObject
{
    Q_OBJECT
public:
    struct Condicion
    {
        enum Enlace { Y, O };
        Enlace enlace = Y; // how it joins the conditions before it; ignored for the first
        QString campo; // field name
        QString operador; // one of Operadores()
        QString valor;

        friend bool operator==(const Condicion &, const Condicion &) = default;
    };

    explicit TZRDBQbe(QObject *parent = nullptr);
    ~TZRDBQbe() override;

    // "=", "<>", "<", "<=", ">", ">=", "es nulo", "no es nulo".
    static const QStringList &Operadores();
    static bool NecesitaValor(const QString &operador);

    void SetDataset(rulfex::ClientDataSet *dataSet);
    rulfex::ClientDataSet *DataSet() const { return m_dataSet; }
    const QList<Condicion> &Condiciones() const { return m_condiciones; }

    // The expression for the conditions over the dataset's fields. Throws rulfex::Exception in
    // Spanish for an unknown field or operator, a missing value, or a value of the wrong kind.
    static QString ConstruirExpresion(const QList<Condicion> &condiciones,
                                      const rulfex::ClientDataSet &dataSet);
    // Filters the dataset by the conditions; no conditions is QuitarFiltro. A refusal leaves the
    // dataset filtered as before and throws.
    void Aplicar(const QList<Condicion> &condiciones);
    void QuitarFiltro();
    bool FiltroActivo() const { return !m_condiciones.isEmpty(); }

    // The dialog, modal; returns whether the filter changed. A refusal is shown there.
    bool Execute(QWidget *parent = nullptr);

Q_SIGNALS:
    void filterChanged();

private:
    void requireDataSet() const;

    QPointer<rulfex::ClientDataSet> m_dataSet;
    QString m_baseFilter; // the dataset's own filter, when it was on
    QList<Condicion> m_condiciones;
};
