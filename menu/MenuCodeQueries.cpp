/*
 * Answers questions about a group's menu rows by running one statement at a time on a dataset it
 * borrows. A question loads its statement, fills the parameters by name, opens the dataset and
 * reads the answer from the open result. As the questions share that dataset, a Field reference
 * handed back by openChildren holds the answer only until the next question, so its callers read
 * it at once.
 */
#include "menu/MenuCodeQueries.h"

#include "menu/MenuStatements.h"
#include "platform/dataset/ClientDataSet.h"

namespace rulfex {

namespace {

void setStatement(ClientDataSet &dataSet, const QString &statement)
{
    dataSet.Close();
    // Emptied first, so that the parameters are made again from the statement's markers.
    dataSet.setCommandText(QString());
    dataSet.setCommandText(statement);
}

} // namespace

DataSetCodeQueries::DataSetCodeQueries(ClientDataSet &temporal,
                                       std::function<std::optional<int>()> group)
    : m_temporal(temporal)
    , m_group(std::move(group))
{
}

std::optional<int> DataSetCodeQueries::currentGroup()
{
    // Asked again on each call and not remembered, so a change of the current group is seen by the
    // next question.
    return m_group();
}

const Field &
DataSetCodeQueries::openChildren(const QString &statement, int group, const QString &parent)
{
    setStatement(m_temporal, statement);
    m_temporal.Params().ParamByName(QStringLiteral("P_COD_GUSU")).setAsInteger(group);
    m_temporal.Params().ParamByName(QStringLiteral("P_COD_NODO")).setAsString(parent);
    m_temporal.Open();
    return m_temporal.FieldByName(QStringLiteral("CODIGO"));
}

std::optional<qint64> DataSetCodeQueries::countChildren(int group, const QString &parent)
{
    const Field &count = openChildren(menu_statements::kCountStatement, group, parent);
    if (count.IsNull())
        return std::nullopt;
    return qint64(count.AsFloat());
}

std::optional<QString> DataSetCodeQueries::greatestChild(int group, const QString &parent)
{
    const Field &greatest = openChildren(menu_statements::kMaxStatement, group, parent);
    // A parent without children has no greatest code, which arrives as a null and not as an empty
    // text.
    if (greatest.IsNull())
        return std::nullopt;
    return greatest.AsString();
}

bool DataSetCodeQueries::hasNode(qint16 group, const QString &code)
{
    setStatement(m_temporal, menu_statements::kNodeStatement);
    m_temporal.Params().ParamByName(QStringLiteral("P_COD_GUSU")).setAsInteger(group);
    m_temporal.Params().ParamByName(QStringLiteral("P_COD_MENU")).setAsString(code);
    m_temporal.Open();
    return !m_temporal.IsEmpty();
}

} // namespace rulfex
