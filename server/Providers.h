#pragma once

// The providers of the menu server: under which name a client reads which tables, and which one
// stores posted rows.

#include "server/ServerExport.h"

#include <QString>
#include <QStringList>

namespace rulfex::server {

struct ProviderDef
{
    QString name;
    QStringList tables; // what a statement sent to the provider may read
    bool acceptsChanges = false; // only the menu provider stores rows (in gn_gmenu)
};

const QList<ProviderDef> &menuProviders();

// The provider called `name` (compared without case); throws rulfex::Exception when the server
// has none.
RULFEX_SERVER_EXPORT const ProviderDef &providerNamed(const QString &name);

} // namespace rulfex::server
