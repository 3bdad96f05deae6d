/*
 * Turns a list of conditions into a filter expression and puts it on a dataset. Each condition is
 * checked against the dataset's fields and the operator list, and its value becomes a literal that
 * suits the field's type. The filter found when the dataset was given is remembered: applying
 * conditions combines with it, and removing them restores it. SetDataset therefore has to come
 * before the other steps, and the conditions are remembered only once the dataset has accepted
 * them.
 */
#include "framework/TZRDBQbe.h"
#include "framework/TZRDBQbeDialog.h"
#include "platform/dataset/Exception.h"

#include <QDateTime>
#include <QLocale>

namespace {

const QString nulo = QStringLiteral("es nulo");
const QString noNulo = QStringLiteral("no es nulo");

// Doubles each apostrophe so that it stays inside the literal: O'Hara becomes 'O''Hara'.
QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

// A number as the expression reads it; a decimal comma is taken as well as a point.
QString numberLiteral(const QString &value, const rulfex::Field &field)
{
    QString text = value.trimmed();
    // With commas turned into points, "1,5" reads as 1.5, while "1.234,5" becomes "1.234.5" and is
    // refused: thousands separators are not supported.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double number = QLocale::c().toDouble(text, &ok);
    if (!ok)
        throw rulfex::Exception(QStringLiteral("'%1' no es un número válido para el campo '%2'.")
                                    .arg(value, field.DisplayLabel()));
    // The number is printed again from its parsed value; 17 significant digits are enough to give
    // back the same double.
    return QString::number(number, 'g', 17);
}

// Dates are compared as yyyy-MM-dd HH:mm:ss text; the user writes them day first.
QString dateLiteral(const QString &value, const rulfex::Field &field)
{
    const QString text = value.trimmed();
    for (const QString &format : {QStringLiteral("dd/MM/yyyy HH:mm:ss"),
                                  QStringLiteral("dd/MM/yyyy HH:mm"),
                                  QStringLiteral("dd/MM/yyyy"),
                                  QStringLiteral("d/M/yyyy")}) {
        // The whole text must match a format. "5/3/2024" fails the first three and matches the
        // last, giving '2024-03-05 00:00:00': a date without a time means midnight. Year-first
        // text with fixed widths also sorts in time order, which "<" and ">" depend on.
        const QDateTime dt = QDateTime::fromString(text, format);
        if (dt.isValid())
            return quoted(dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    throw rulfex::Exception(
        QStringLiteral("'%1' no es una fecha válida para el campo '%2' (dd/mm/aaaa).")
            .arg(value, field.DisplayLabel()));
}

// Writes one condition. The operator goes into the expression as it is, so the caller must have
// checked it against Operadores() first.
QString comparison(const TZRDBQbe::Condicion &condicion, const rulfex::Field &field)
{
    const QString name = QStringLiteral("[%1]").arg(field.FieldName());
    // The null tests return before the value is looked at, so a leftover value does no harm.
    if (condicion.operador == nulo)
        return name + QStringLiteral(" is null");
    if (condicion.operador == noNulo)
        return name + QStringLiteral(" is not null");
    // Only this check trims: a text value keeps its surrounding spaces in the literal.
    if (condicion.valor.trimmed().isEmpty())
        throw rulfex::Exception(
            QStringLiteral("Escriba un valor para el campo '%1'.").arg(field.DisplayLabel()));
    QString literal;
    if (rulfex::isNumericType(field.DataType()))
        literal = numberLiteral(condicion.valor, field);
    else if (field.DataType() == rulfex::FieldType::DateTime)
        literal = dateLiteral(condicion.valor, field);
    else
        literal = quoted(condicion.valor);
    return QStringLiteral("%1 %2 %3").arg(name, condicion.operador, literal);
}

} // namespace

TZRDBQbe::TZRDBQbe(QObject *parent)
    : QObject(parent)
{
}

TZRDBQbe::~TZRDBQbe() = default;

const QStringList &TZRDBQbe::Operadores()
{
    // Both the choices offered by the dialog and the list that ConstruirExpresion accepts. The
    // dialog falls back to the first entry, so "=" is its default.
    static const QStringList operadores {QStringLiteral("="),
                                         QStringLiteral("<>"),
                                         QStringLiteral("<"),
                                         QStringLiteral("<="),
                                         QStringLiteral(">"),
                                         QStringLiteral(">="),
                                         nulo,
                                         noNulo};
    return operadores;
}

bool TZRDBQbe::NecesitaValor(const QString &operador)
{
    return operador != nulo && operador != noNulo;
}

// Takes the dataset's present filter as the base, so call it before filtering by conditions.
// Earlier conditions are forgotten without changing any dataset or emitting filterChanged.
void TZRDBQbe::SetDataset(rulfex::ClientDataSet *dataSet)
{
    m_dataSet = dataSet;
    m_condiciones.clear();
    // Filter text that is not switched on does not count as a base.
    m_baseFilter = dataSet && dataSet->Filtered() ? dataSet->Filter().trimmed() : QString();
}

void TZRDBQbe::requireDataSet() const
{
    // The QPointer turns null if the dataset is destroyed, so that case is refused here too.
    if (!m_dataSet || !m_dataSet->Active())
        throw rulfex::Exception(QStringLiteral("No hay datos abiertos para filtrar."));
}

QString TZRDBQbe::ConstruirExpresion(const QList<Condicion> &condiciones,
                                     const rulfex::ClientDataSet &dataSet)
{
    QString expression;
    for (const Condicion &condicion : condiciones) {
        // The name written later is that of the field found, not the text in the condition.
        const rulfex::Field *field = dataSet.FindField(condicion.campo);
        if (!field)
            throw rulfex::Exception(
                QStringLiteral("El campo '%1' no existe.").arg(condicion.campo));
        if (!Operadores().contains(condicion.operador))
            throw rulfex::Exception(
                QStringLiteral("El operador '%1' no es válido.").arg(condicion.operador));
        // The expression is still empty at the first condition, so its link is skipped. Two
        // conditions give, for example, "[Saldo] > 100 and [Nombre] = 'Ana'"; no parentheses are
        // added between them.
        if (!expression.isEmpty())
            expression += condicion.enlace == Condicion::Y ? QStringLiteral(" and ")
                                                           : QStringLiteral(" or ");
        expression += comparison(condicion, *field);
    }
    return expression;
}

void TZRDBQbe::Aplicar(const QList<Condicion> &condiciones)
{
    // Comes before the dataset check, so removing the filter works without an open dataset.
    if (condiciones.isEmpty()) {
        QuitarFiltro();
        return;
    }
    requireDataSet();
    // Built before the dataset is touched: a bad condition throws here with the filter still as it
    // was.
    const QString built = ConstruirExpresion(condiciones, *m_dataSet);
    // The parentheses keep an "or" among the user's conditions from reaching past the base filter:
    // "(base) and (a or b)" shows only rows that meet the base.
    const QString expression
        = m_baseFilter.isEmpty() ? built : QStringLiteral("(%1) and (%2)").arg(m_baseFilter, built);
    const QString previousFilter = m_dataSet->Filter();
    try {
        m_dataSet->setFilter(expression);
        m_dataSet->setFiltered(true);
    } catch (...) {
        // A filtered dataset keeps its filter when it refuses a new one; an unfiltered one has
        // taken the text but not switched on: it gets its own text back.
        if (!m_dataSet->Filtered())
            m_dataSet->setFilter(previousFilter);
        // The caller still gets the error, and the remembered conditions stay those of the last
        // successful call.
        throw;
    }
    m_condiciones = condiciones;
    Q_EMIT filterChanged();
}

void TZRDBQbe::QuitarFiltro()
{
    m_condiciones.clear();
    if (m_dataSet) {
        if (m_baseFilter.isEmpty()) {
            // Switched off first, so the text is cleared on a dataset that is no longer filtering.
            m_dataSet->setFiltered(false);
            m_dataSet->setFilter(QString());
        } else {
            m_dataSet->setFilter(m_baseFilter);
            m_dataSet->setFiltered(true);
        }
    }
    Q_EMIT filterChanged();
}

bool TZRDBQbe::Execute(QWidget *parent)
{
    requireDataSet();
    TZRDBQbeDialog dialog(*this, parent);
    // The dialog is accepted after applying or removing a filter; cancelling gives false.
    return dialog.exec() == QDialog::Accepted;
}
