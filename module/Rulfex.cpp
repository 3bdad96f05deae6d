#include "module/Rulfex.h"

#include "framework/Ugnnrmse.h"
#include "menu/UGnGmenu.h"
#include "module/ModuleObjects.h"
#include "module/ParametrosCarga.h"
#include "server/MenuServer.h"

#include <QApplication>

namespace {

// Build-time identifiers of the .NET menu server (the DCOM pair is the main form's).
constexpr char16_t kServerGuidNet[] = u"{B2E4D6F8-1A3C-4E5F-8A9B-C0D1E2F3A4B5}";
constexpr char16_t kServerNameNet[] = u"ZGnGmenuBD.ZGnGmenu";
constexpr char16_t kPublicKeyToken[] = u"5f3a9c2e71b4d806";

struct LoadArguments
{
    QString protocol;
    QString alias;
    QString server;
    QString user;
    QString password;
    QString company;
    QString params;
    QString versionDate;
};

QString fromUtf16(const char16_t *text)
{
    return text ? QString::fromUtf16(text) : QString();
}

void storeLoginData(const LoadArguments &args)
{
    gStParSrv = args.server;
    gStParUsu = args.user;
    gStParPas = args.password;
    gStParEmp = args.company;
    gStParHpv = args.params;
    gStAliasCnx = args.alias;
    if (!TrimRtl(gStParHpv).isEmpty())
        CortarParametros(gStParHpv, gSlParams);
    gStProtocolo = args.protocol;
    gStServerGUID = QString::fromUtf16(kMenuServerGuid);
    gStServerName = QString::fromUtf16(kMenuServerName);
    gStServerGUIDNet = QString::fromUtf16(kServerGuidNet);
    gStServerNameNet = QString::fromUtf16(kServerNameNet);
    gStPublicKeyToken = QString::fromUtf16(kPublicKeyToken);
    CortarVersionFecha(args.versionDate, gStVersionCliente, gStFechaCliente);
}

// The host may quit without unloading; the module's windows must not outlive the application.
// The connection is the module's only hook in the application object, and the unload removes it:
// a host that frees the library afterwards keeps nothing that calls back into it.
QMetaObject::Connection &quitHook()
{
    static QMetaObject::Connection connection;
    return connection;
}

void unloadWhenTheApplicationQuits()
{
    if (quitHook() || !qApp)
        return;
    quitHook()
        = QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { ZqUnLoadDll(); });
}

uint32_t loadModule(const LoadArguments &args)
{
    storeLoginData(args);
    // A host that loads again without unloading gets one set of objects, not two: the forms of
    // the first load would otherwise stay behind on references that now name the second.
    if (anyModuleObject())
        ZqUnLoadDll();
    rulfex::server::registerMenuServer();
    unloadWhenTheApplicationQuits();
    createModuleObjects(qApp);
    return uint32_t(FrmGnGmenu->winId());
}

} // namespace

uint32_t ZqLoadDll(uint32_t,
                   BSTR protocol,
                   BSTR alias,
                   BSTR server,
                   BSTR user,
                   BSTR password,
                   BSTR company,
                   BSTR params,
                   BSTR versionDate)
{
    return loadModule({qStringFromBstr(protocol),
                       qStringFromBstr(alias),
                       qStringFromBstr(server),
                       qStringFromBstr(user),
                       qStringFromBstr(password),
                       qStringFromBstr(company),
                       qStringFromBstr(params),
                       qStringFromBstr(versionDate)});
}

uint32_t ZqLoadDllW(uint32_t,
                    const char16_t *protocol,
                    const char16_t *alias,
                    const char16_t *server,
                    const char16_t *user,
                    const char16_t *password,
                    const char16_t *company,
                    const char16_t *params,
                    const char16_t *versionDate)
{
    return loadModule({fromUtf16(protocol),
                       fromUtf16(alias),
                       fromUtf16(server),
                       fromUtf16(user),
                       fromUtf16(password),
                       fromUtf16(company),
                       fromUtf16(params),
                       fromUtf16(versionDate)});
}

void ZqUnLoadDll()
{
    freeModuleObjects();
    // After an unload the host holds nothing that calls into the module's code: neither the
    // quit hook nor the in-process server's factory, which a dlclose would leave dangling.
    QObject::disconnect(quitHook());
    quitHook() = {};
    rulfex::server::unregisterMenuServer();
}

void getServerGuidNet(BSTR *target)
{
    if (target)
        SysReAllocString(target, kServerGuidNet);
}

void getServerNameNet(BSTR *target)
{
    if (target)
        SysReAllocString(target, kServerNameNet);
}

void getServerPublicT(BSTR *target)
{
    if (target)
        SysReAllocString(target, kPublicKeyToken);
}

void getServerGuidNetW(const char16_t **target)
{
    if (target)
        *target = kServerGuidNet;
}

void getServerNameNetW(const char16_t **target)
{
    if (target)
        *target = kServerNameNet;
}

void getServerPublicTW(const char16_t **target)
{
    if (target)
        *target = kPublicKeyToken;
}

// Before a load and after an unload there is no main form to resize.
void CambiarAltura(int32_t height)
{
    if (FrmGnGmenu)
        FrmGnGmenu->CambiarAltura(height);
}

void CambiarTamano(int32_t width, int32_t height)
{
    if (FrmGnGmenu)
        FrmGnGmenu->CambiarTamano(width, height);
}

void CambiarTamanoW(RtlString width, RtlString height)
{
    if (!FrmGnGmenu)
        return;
    const RtlStringRef widthRef(width);
    const RtlStringRef heightRef(height);
    const int32_t w = StrToIntRtl(widthRef.toQString());
    const int32_t h = StrToIntRtl(heightRef.toQString());
    FrmGnGmenu->CambiarTamano(w, h);
}
