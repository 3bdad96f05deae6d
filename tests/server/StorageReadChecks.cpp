/*
 * Holds checks that several storage tests share. One compares a packet packed during the read with
 * one built from rows, column by column, through the bytes each column takes on the wire. The
 * other expects both ways of reading to refuse a statement with the same text and the storage to
 * go on working.
 */
#include "StorageReadChecks.h"

#include "platform/remote/grpc/GrpcConvert.h"
#include "server/Storage.h"
#include "tests/support/Refusal.h"

#include <QTest>

using namespace rulfex;

namespace {

// One column as it goes on the wire: equal bytes mean the client decodes equal values.
std::string wireOf(const PacketColumn &column)
{
    ColumnPacket packet;
    // The name, type and row count are the same for every column compared, so only the column's
    // own content can make the bytes differ.
    packet.fields.append({QStringLiteral("c"), FieldType::Unknown, 0, false});
    packet.rowCount = 1;
    packet.columns.append(column);
    remote::DataPacket message;
    encodeColumnPacket(packet, message);
    return message.columns(0).SerializeAsString();
}

} // namespace

void compareOnTheWire(const ColumnPacket &packed, const ColumnPacket &fromRows)
{
    // A failed check returns from this helper only; the calling test is marked as failed but runs
    // on.
    QCOMPARE(packed.rowCount, fromRows.rowCount);
    QCOMPARE(packed.fields, fromRows.fields);
    // Equal sizes are needed before the loop, which uses one index for both packets.
    QCOMPARE(packed.columns.size(), fromRows.columns.size());
    for (qsizetype c = 0; c < packed.columns.size(); ++c) {
        const QString column = packed.fields.at(c).name;
        // The column name goes with the failure, since differing bytes alone would not tell which
        // column is wrong.
        QVERIFY2(packed.columns.at(c).kind == fromRows.columns.at(c).kind, qPrintable(column));
        QVERIFY2(wireOf(packed.columns.at(c)) == wireOf(fromRows.columns.at(c)),
                 qPrintable(column));
    }
}

// The storage needs a table tipos with exactly two rows whose id is below 3, or the closing read
// fails.
void compareBoundedRead(server::Storage &storage,
                        const QString &statement,
                        const QString &refusal,
                        const QStringList &tables,
                        const QString &provider)
{
    QCOMPARE(refusalOf([&] { storage.clientSelectColumns(statement, {}, tables, provider); }),
             refusal);
    QCOMPARE(refusalOf([&] { storage.clientSelect(statement, {}, tables, provider); }), refusal);
    // Whatever stopped the statement, the storage reads on.
    QCOMPARE(storage
                 .clientSelectColumns(
                     QStringLiteral("select id from tipos where id < 3"), {}, tables, provider)
                 .rowCount,
             2);
}
