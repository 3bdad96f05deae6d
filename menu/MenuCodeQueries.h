#pragma once

// The questions that the proposal of node codes asks about one user group's menu rows, as an
// interface, so that the proposal runs on any source of rows; and the source the main form uses,
// its temporary dataset.

#include <QString>

#include <functional>
#include <optional>

namespace rulfex {

class ClientDataSet;
class Field;

class MenuCodeQueries
{
public:
    virtual ~MenuCodeQueries() = default;

    // The current user group; nullopt when there is none (no row, or its code is null).
    virtual std::optional<int> currentGroup() = 0;
    // How many rows of `group` have `parent` as their cod_nodo; nullopt when the answer is null.
    virtual std::optional<qint64> countChildren(int group, const QString &parent) = 0;
    // The greatest cod_menu among those rows, in the server's text order; nullopt when none.
    virtual std::optional<QString> greatestChild(int group, const QString &parent) = 0;
    // Whether `group` has a row with the code `code`.
    virtual bool hasNode(qint16 group, const QString &code) = 0;
};

// The questions asked through a dataset kept for such queries: each one closes it, sets its
// statement and parameters and opens it, and leaves it open with the answer.
class DataSetCodeQueries : public MenuCodeQueries
{
public:
    DataSetCodeQueries(ClientDataSet &temporal, std::function<std::optional<int>()> group);

    std::optional<int> currentGroup() override;
    std::optional<qint64> countChildren(int group, const QString &parent) override;
    std::optional<QString> greatestChild(int group, const QString &parent) override;
    bool hasNode(qint16 group, const QString &code) override;

private:
    // Runs `statement` for the children of `parent`; returns its CODIGO column.
    const Field &openChildren(const QString &statement, int group, const QString &parent);

    ClientDataSet &m_temporal;
    std::function<std::optional<int>()> m_group;
};

} // namespace rulfex
