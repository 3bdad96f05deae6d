/*
 * Serves dataset requests from a table in memory and records what was asked. Both requests are
 * counted and their provider noted before the refusal check, so a refused one still counts but
 * alters neither table nor changes. Modify and delete look for a row equal to the old values in
 * every column, so a stale row is refused.
 */
#include "MemoryConnection.h"

#include "platform/dataset/Exception.h"

rulfex::DataPacket MemoryConnection::getRecords(const QString &providerName,
                                                const QString &commandText,
                                                const rulfex::ParamList &params)
{
    ++requests;
    lastProvider = providerName;
    lastCommand = commandText;
    lastParams = params;
    refuseIfAsked();
    return table;
}

void MemoryConnection::applyUpdate(const QString &providerName, const rulfex::RowChange &change)
{
    ++requests;
    lastProvider = providerName;
    refuseIfAsked();
    switch (change.kind) {
    case rulfex::ChangeKind::Insert:
        table.rows.append(change.newValues);
        break;
    case rulfex::ChangeKind::Modify: {
        const int row = rowMatching(change.oldValues);
        if (row < 0)
            throw rulfex::Exception(QStringLiteral("El registro fue cambiado por otro usuario"));
        table.rows[row] = change.newValues;
        break;
    }
    case rulfex::ChangeKind::Delete: {
        const int row = rowMatching(change.oldValues);
        if (row < 0)
            throw rulfex::Exception(QStringLiteral("El registro fue cambiado por otro usuario"));
        table.rows.removeAt(row);
        break;
    }
    }
    // Reached only when the change was carried out; a refusal or a missing row has thrown by now.
    changes.append(change);
}

void MemoryConnection::refuseIfAsked()
{
    if (m_refusal.isEmpty())
        return;
    // Cleared before the throw, so one refuseNext stops one request.
    const QString message = m_refusal;
    m_refusal.clear();
    throw rulfex::Exception(message);
}

int MemoryConnection::rowMatching(const QVariantList &values) const
{
    for (int r = 0; r < table.rows.size(); ++r) {
        if (table.rows.at(r) == values)
            return r;
    }
    return -1;
}
