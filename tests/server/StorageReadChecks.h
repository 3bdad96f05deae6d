#pragma once

// Checks shared by the tests of the storages' client reads: the same expectations hold for the
// SQLite file and for PostgreSQL, so both tests put them in the same words.

#include "platform/dataset/ColumnPacket.h"

#include <QString>
#include <QStringList>

namespace rulfex::server {
class Storage;
}

// Fails the running test unless `packed` is, column by column and as it goes on the wire, the
// packet the generic packer made from the typed rows (`fromRows`).
void compareOnTheWire(const rulfex::ColumnPacket &packed, const rulfex::ColumnPacket &fromRows);

// Fails the running test unless both ways of reading `statement` end in `refusal` (empty: they
// read), and the storage afterwards still reads the first two rows of tipos.
void compareBoundedRead(rulfex::server::Storage &storage,
                        const QString &statement,
                        const QString &refusal,
                        const QStringList &tables,
                        const QString &provider);
