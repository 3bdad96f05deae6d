#include "server/MenuService.h"
#include "server/MenuInsightMethods.h"
#include "server/MenuRowApply.h"
#include "server/PasswordHash.h"
#include "server/ProgramPaths.h"
#include "server/Providers.h"
#include "server/RestructureMethods.h"
#include "server/RevertMethods.h"
#include "server/SchemaUpgrade.h"
#include "server/TransferMethods.h"

#include "platform/dataset/CommaText.h"
#include "platform/dataset/Exception.h"

#include <optional>

namespace rulfex::server {

namespace {

// One answer for every refused login, so that it does not tell whether the user or the password was
// wrong.
const QString loginRefused = QStringLiteral("Usuario o clave no válidos.");

const QString methodBuscarPath = QStringLiteral("BuscarPathProgramaArreglo");

// The methods that only read: they run on a reading connection. Any other method may change rows
// and takes a writing one.
bool isReadingMethod(const QString &name)
{
    static const QStringList reading {methodBuscarPath,
                                      QStringLiteral("DondeSeUsaPrograma"),
                                      QStringLiteral("CompararGrupos"),
                                      QStringLiteral("CompararArboles"),
                                      QStringLiteral("RevisarMenu"),
                                      QStringLiteral("MenuEfectivo"),
                                      QStringLiteral("ExportarMenu"),
                                      QStringLiteral("PlanearImportacion"),
                                      QStringLiteral("UltimoCambio"),
                                      QStringLiteral("LeerHistorial")};
    return reading.contains(name.trimmed(), Qt::CaseInsensitive);
}

// What every session call checks: one look-up of the user's row by its primary key.
const QString accessStatement
    = QStringLiteral("SELECT blo_usua, ver_usua FROM gn_usuar WHERE cod_usua = :user");

struct UserRow
{
    LoginInfo info;
    QString passwordHash; // empty when the user has no password
    bool disabled = false;
    qint64 credentialVersion = 0;
};

bool isDisabledFlag(const QVariant &value)
{
    return value.toString().trimmed().compare(QLatin1String("S"), Qt::CaseInsensitive) == 0;
}

std::optional<UserRow> findUser(Storage &storage, const QString &code)
{
    const DataPacket packet = storage.query(
        QStringLiteral("SELECT cod_usua, nom_usua, cla_usua, tip_usua, aud_usua, cod_gusu, "
                       "cod_empr, blo_usua, ver_usua FROM gn_usuar WHERE cod_usua = :user"),
        {{QStringLiteral("user"), FieldType::String, code}});
    if (packet.rows.size() != 1)
        return std::nullopt;
    const QVariantList &row = packet.rows.constFirst();
    UserRow user;
    user.info.userCode = row.at(0).toString().trimmed();
    user.info.userName = row.at(1).toString().trimmed();
    user.passwordHash = row.at(2).toString().trimmed();
    user.info.userType = row.at(3).toString().trimmed();
    user.info.auditor
        = row.at(4).toString().trimmed().compare(QLatin1String("S"), Qt::CaseInsensitive) == 0;
    user.info.groupCode = row.at(5).toInt();
    user.info.companyCode = row.at(6).toString().trimmed();
    user.disabled = isDisabledFlag(row.at(7));
    user.credentialVersion = row.at(8).toLongLong();
    return user;
}

// Every wrong login costs one full password check, whatever made it wrong: an unknown or disabled
// user, a wrong password, or an account without one asked for over the network.
bool passwordAccepted(const std::optional<UserRow> &found, const QString &password, Channel channel)
{
    if (!found || found->disabled) {
        spendVerificationTime(password);
        return false;
    }
    if (found->passwordHash.isEmpty()) {
        // Only a process that already holds the database file may sign in without a password.
        if (channel == Channel::InProcess)
            return true;
        spendVerificationTime(password);
        return false;
    }
    return verifyPassword(found->passwordHash, password);
}

QStringList askedProgramCodes(const QVariant &value)
{
    QStringList codes;
    const QVariantList list = value.metaType().id() == QMetaType::QVariantList ? value.toList()
        : value.metaType().id() == QMetaType::QStringList ? QVariantList(value.toList())
                                                          : QVariantList {value};
    for (const QVariant &item : list) {
        const QString code = unquotedProgramCode(item.toString());
        if (!code.isEmpty())
            codes.append(code);
    }
    return codes;
}

} // namespace

MenuService::MenuService(QString server,
                         const ReadLimits &limits,
                         const LoginPolicy &loginPolicy,
                         LoginThrottle::Clock clock,
                         const SessionLimits &sessionLimits,
                         const PoolSizes &poolSizes)
    : m_server(std::move(server))
    , m_limits(limits)
    , m_pool(std::make_shared<StoragePool>(
          [server = m_server, limits] {
              std::unique_ptr<Storage> storage = openStorage(server);
              storage->setReadLimits(limits);
              return storage;
          },
          poolSizes))
    , m_sessions(std::make_shared<SessionCounter>(sessionLimits))
    , m_throttle(loginPolicy, std::move(clock))
{
    // Refuses now, not at the first login, a database that does not open or whose tables are not
    // the ones this program knows. The connection stays in the pool for the first call.
    std::optional<StoragePool::Lease> first;
    try {
        first.emplace(m_pool->lease(StorageUse::Read));
    } catch (const NotADatabase &) {
        throw;
    } catch (const Exception &e) {
        throw ServerUnreachable(e.message());
    }
    requireCurrentSchema(first->storage());
}

MenuService::~MenuService() = default;

std::unique_ptr<AppSession>
MenuService::login(const QString &user, const QString &password, Channel channel)
{
    return loginFrom(user, password, channel, QString());
}

std::unique_ptr<AppSession> MenuService::loginFrom(const QString &user,
                                                   const QString &password,
                                                   Channel channel,
                                                   const QString &peer)
{
    const QString code = user.trimmed();
    // A process on the database's own file could read the accounts anyway: only callers over
    // the network are slowed down.
    const bool throttled = channel == Channel::Network;
    const std::optional<UserRow> found = m_pool->run(StorageUse::Read, [&](Storage &storage) {
        if (throttled)
            m_throttle.requireNoWait(storage, code, peer);
        return findUser(storage, code);
    });
    // No connection is held while the password is checked: the check takes far longer than any
    // statement.
    const bool accepted
        = m_throttle.withCheckSlot([&] { return passwordAccepted(found, password, channel); });
    if (!accepted) {
        if (throttled)
            m_pool->run(StorageUse::Write,
                        [&](Storage &storage) { m_throttle.recordFailure(storage, code, peer); });
        throw Exception(loginRefused);
    }
    std::unique_ptr<SessionCounter::Place> place = m_sessions->take(found->info.userCode);
    if (throttled)
        m_pool->run(StorageUse::Write,
                    [&](Storage &storage) { m_throttle.recordSuccess(storage, code); });
    return std::make_unique<MenuSession>(
        m_pool, std::move(place), found->info, found->credentialVersion);
}

MenuSession::MenuSession(std::shared_ptr<StoragePool> pool,
                         std::unique_ptr<SessionCounter::Place> place,
                         LoginInfo info,
                         qint64 credentialVersion)
    : m_pool(std::move(pool))
    , m_place(std::move(place))
    , m_info(std::move(info))
    , m_credentialVersion(credentialVersion)
{
}

// The state lives in the database, so that every server over it ends the session at its next
// call, whichever server the administrator's change went through.
void MenuSession::requireValidSession(Storage &storage) const
{
    storage.runSideCheck(accessCheck());
}

Storage::SideCheck MenuSession::accessCheck() const
{
    return {accessStatement,
            {{QStringLiteral("user"), FieldType::String, m_info.userCode}},
            [this](const RowView *row) {
                requireValidUserRow(row);
            }};
}

// The check's verdict as a condition of the row it reads: stricter than requireValidUserRow()
// (any S in the flag stops it), never laxer.
SessionGuard MenuSession::writeGuard() const
{
    return {accessCheck(),
            QStringLiteral("chk.ver_usua = :guard_version AND (chk.blo_usua IS NULL OR "
                           "upper(chk.blo_usua) NOT LIKE '%S%')"),
            {{QStringLiteral("guard_version"), FieldType::LargeInt, m_credentialVersion}}};
}

void MenuSession::requireValidUserRow(const RowView *row) const
{
    const bool disabled
        = row && row->text(0).trimmed().compare(QLatin1String("S"), Qt::CaseInsensitive) == 0;
    if (!row || disabled || row->integer(1) != m_credentialVersion)
        throw SessionEnded(QStringLiteral("La sesión de %1 terminó: el usuario se deshabilitó, se "
                                          "borró o cambió de clave. Vuelva a entrar.")
                               .arg(m_info.userCode));
}

MenuSession::~MenuSession() = default;

DataPacket MenuSession::getRecords(const QString &providerName,
                                   const QString &commandText,
                                   const ParamList &params)
{
    const ProviderDef &provider = providerNamed(providerName);
    return m_pool->run(StorageUse::Read, [&](Storage &storage) {
        requireValidSession(storage);
        return storage.clientSelect(commandText, params, provider.tables, provider.name);
    });
}

ColumnPacket MenuSession::getRecordColumns(const QString &providerName,
                                           const QString &commandText,
                                           const ParamList &params)
{
    const ProviderDef &provider = providerNamed(providerName);
    const Storage::SideCheck access = accessCheck();
    return m_pool->run(StorageUse::Read, [&](Storage &storage) {
        return storage.checkedClientSelectColumns(
            access, commandText, params, provider.tables, provider.name);
    });
}

void MenuSession::applyUpdate(const QString &providerName, const RowChange &change)
{
    const ProviderDef &provider = providerNamed(providerName);
    // Where the session's check is all that may refuse the caller, an insert may carry it.
    std::optional<SessionGuard> guard;
    if (!m_info.auditor && provider.acceptsChanges)
        guard = writeGuard();
    m_pool->run(StorageUse::Write, [&](Storage &storage) {
        // The session's check opens the change's transaction, so that a storage may send it
        // with the transaction's start and the change's look-ups.
        applyMenuChange(
            storage,
            change,
            m_info.userCode,
            [&] {
                requireValidSession(storage);
                if (m_info.auditor)
                    throw Exception(QStringLiteral("El usuario auditor no puede modificar datos."));
                if (!provider.acceptsChanges)
                    throw Exception(
                        QStringLiteral(
                            "El proveedor %1 es de solo lectura; el cambio no se guardó.")
                            .arg(provider.name));
            },
            guard ? &*guard : nullptr);
    });
}

void MenuSession::callMethod(const QString &methodName, CallArgs &args)
{
    const StorageUse use = isReadingMethod(methodName) ? StorageUse::Read : StorageUse::Write;
    // A retry after a lost connection starts again from the arguments as they came.
    const CallArgs given = args;
    m_pool->run(use, [&](Storage &storage) {
        args = given;
        requireValidSession(storage);
        if (methodName.trimmed().compare(methodBuscarPath, Qt::CaseInsensitive) == 0) {
            buscarPathProgramaArreglo(storage, args);
            return;
        }
        if (callRestructureMethod(storage, m_info, methodName, args))
            return;
        if (callInsightMethod(storage, m_info, methodName, args))
            return;
        if (callRevertMethod(storage, m_info, methodName, args))
            return;
        if (callTransferMethod(storage, m_info, methodName, args))
            return;
        throw Exception(
            QStringLiteral("El servidor de menús no tiene el método \"%1\".").arg(methodName));
    });
}

// Arguments: 1 the program codes (by reference), 2 the caller's credentials, 3 the user type and
// 4 the user code (by reference, left as they came), 5 the answer (by reference): element 0 is
// the comma-text of code, name and paths of each program; element i + 1 holds the same for the
// i-th program as a list [code, name, [paths...]].
void MenuSession::buscarPathProgramaArreglo(Storage &storage, CallArgs &args)
{
    if (args.size() != 5)
        throw Exception(QStringLiteral("El método %1 espera cinco argumentos y recibió %2.")
                            .arg(methodBuscarPath)
                            .arg(args.size()));
    // The session already knows who is signed in; the credentials of argument 2 are not read,
    // so a password in them is never kept, compared or echoed.
    const QList<ProgramPaths> programs
        = findProgramPaths(storage, m_info.groupCode, askedProgramCodes(args[0].value));
    QStringList items;
    QVariantList answer {QString()};
    for (const ProgramPaths &program : programs) {
        items << program.code << program.name << program.paths;
        answer.append(QVariant(QVariantList {program.code, program.name, program.paths}));
    }
    answer[0] = toCommaText(items);
    args[4].value = answer;
}

} // namespace rulfex::server
