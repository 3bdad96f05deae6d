/*
 * Keeps the fixed table of providers and finds one in it by name.
 */
#include "server/Providers.h"

#include "platform/dataset/Exception.h"

namespace rulfex::server {

const QList<ProviderDef> &menuProviders()
{
    // Built on the first call and kept until the program ends, so references handed out by
    // providerNamed stay valid.
    static const QList<ProviderDef> providers {
        {QStringLiteral("DtsPGnGusua"), {QStringLiteral("gn_gusua")}, false},
        {QStringLiteral("DtsPGnModul"), {QStringLiteral("gn_modul")}, false},
        {QStringLiteral("DtsPGnProgr"), {QStringLiteral("gn_progr")}, false},
        {QStringLiteral("DtsPGnGmenu"), {QStringLiteral("gn_gmenu")}, true},
        // The scratch dataset's code checks and counts look only at the menu rows.
        {QStringLiteral("DtsPTemporal"), {QStringLiteral("gn_gmenu")}, false},
        {QStringLiteral("DtsPGnEmpre"), {QStringLiteral("GN_EMPRE")}, false},
    };
    return providers;
}

const ProviderDef &providerNamed(const QString &name)
{
    for (const ProviderDef &provider : menuProviders()) {
        // Only the incoming name is trimmed, so " dtspgnmodul " finds DtsPGnModul. The error below
        // quotes the name as it was sent.
        if (provider.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return provider;
    }
    throw Exception(QStringLiteral("El servidor de menús no tiene el proveedor \"%1\".").arg(name));
}

} // namespace rulfex::server
