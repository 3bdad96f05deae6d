/*
 * Plays an application service with fixed users and canned answers, so that code which carries
 * calls to a service can be tested without a database. login() hands out a session that keeps a
 * reference to the service, so the service must outlive its sessions. In a session the provider or
 * method name picks the behaviour: echo, fixed data, waiting, or an error. What happens is counted
 * in the service under one mutex, so a test can watch from another thread while calls are still
 * running.
 */
#include "FakeAppService.h"

#include "platform/remote/CallCancellation.h"

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

using namespace rulfex;

// One logged-in user. Slow calls and recorded changes are passed on to the shared service; only
// the count of calls in progress belongs to the session.
class FakeAppSession final : public AppSession
{
public:
    FakeAppSession(FakeAppService &service, LoginInfo info)
        : m_service(service)
        , m_info(std::move(info))
    {
    }

    const LoginInfo &info() const override { return m_info; }

    DataPacket getRecords(const QString &providerName,
                          const QString &commandText,
                          const ParamList &params) override
    {
        if (providerName == QLatin1String("DtsPEspejo"))
            return echo(params);
        if (providerName == QLatin1String("DtsPTipos"))
            return FakeAppService::everyTypePacket();
        // Returns the command text as the only value, so a test sees exactly what arrived.
        if (providerName == QLatin1String("DtsPTexto"))
            return {{{QStringLiteral("texto"), FieldType::String, 0, false}}, {{commandText}}};
        if (providerName == QLatin1String("DtsPSolo"))
            return {{{QStringLiteral("sola"), FieldType::Unknown, 0, false}}, {{aloneInSession()}}};
        if (providerName == QLatin1String("DtsPLento")) {
            // Has no time limit: the call returns only after the test calls releaseSlowCalls().
            m_service.waitUntilReleased();
            return {};
        }
        // Ends in an exception in either case, so control never goes on to the lines below.
        if (providerName == QLatin1String("DtsPHastaCancelar"))
            m_service.runUntilCancelled();
        if (providerName == QLatin1String("DtsPRechazo"))
            throw Exception(FakeAppService::refusal);
        throw Exception(QStringLiteral("Proveedor desconocido: %1").arg(providerName));
    }

    void applyUpdate(const QString &providerName, const RowChange &change) override
    {
        if (providerName == QLatin1String("DtsPRechazo"))
            throw Exception(FakeAppService::refusal);
        m_service.recordChange(change); // even for an auditor: refusing is the host's business
    }

    // "Eco" leaves a mark on every argument, by reference or not.
    void callMethod(const QString &methodName, CallArgs &args) override
    {
        if (methodName != QLatin1String("Eco"))
            throw Exception(QStringLiteral("Método desconocido: %1").arg(methodName));
        for (CallArg &arg : args) {
            // Each kind of argument changes in its own way: a list [1] becomes [1, "añadido"],
            // "abc" becomes "ABC", a null becomes a list with the one text "a,b c", and a number
            // such as 7 becomes the text "cambiado". The last two change the type as well, and the
            // comma and space in "a,b c" would show up a list that gets split on the way.
            if (arg.value.metaType().id() == QMetaType::QVariantList) {
                QVariantList list = arg.value.toList();
                list.append(QStringLiteral("añadido"));
                arg.value = list;
            } else if (arg.value.metaType().id() == QMetaType::QString) {
                arg.value = arg.value.toString().toUpper();
            } else if (!arg.value.isValid()) {
                arg.value = QVariantList {QStringLiteral("a,b c")};
            } else {
                arg.value = QStringLiteral("cambiado");
            }
        }
    }

private:
    // Whether no other call of this session ran while this one did, given time to overlap.
    bool aloneInSession()
    {
        // The increment returns the new count. If two calls overlap, the first gets 1 and answers
        // true, while the second gets 2 and answers false, so a test has to look at all the
        // answers. The sleep gives a second call the time to arrive.
        const bool alone = ++m_callsInProgress == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --m_callsInProgress;
        return alone;
    }

    // Turns the parameters into one row with a field for each, in their order. Without parameters
    // the packet still has one row, with no values.
    static DataPacket echo(const ParamList &params)
    {
        DataPacket packet;
        QVariantList row;
        for (const ParamValue &param : params) {
            packet.fields.append({param.name, param.type, 0, false});
            row.append(param.value);
        }
        packet.rows.append(row);
        return packet;
    }

    FakeAppService &m_service;
    LoginInfo m_info;
    // Atomic because calls of one session may run on several threads at once, which is what
    // aloneInSession() detects.
    std::atomic<int> m_callsInProgress {0};
};

// A wrong user or password throws before the lock below, so loginCount() and lastChannel() tell
// only of logins that succeeded.
std::unique_ptr<AppSession>
FakeAppService::login(const QString &user, const QString &password, Channel channel)
{
    LoginInfo info;
    info.userCode = user;
    info.companyCode = QStringLiteral("01");
    if (user == QLatin1String("ana") && password == userPassword) {
        info.userName = QStringLiteral("Ana Muñoz Peña");
        info.userType = QStringLiteral("A");
        info.groupCode = 3;
    } else if (user == QLatin1String("auditor") && password == auditorPassword) {
        info.userName = QStringLiteral("Auditoría Externa");
        info.userType = QStringLiteral("U");
        info.auditor = true;
        info.groupCode = 9;
    } else if (user == QLatin1String("sinclave") && password.isEmpty()) {
        // this service lets a user without a password in; the network host must not
        info.userName = QStringLiteral("Sin Clave");
    } else {
        throw Exception(QStringLiteral("Usuario o contraseña incorrectos."));
    }
    std::lock_guard lock(m_mutex);
    ++m_logins;
    m_lastChannel = channel;
    return std::make_unique<FakeAppSession>(*this, info);
}

// Three rows over the same nine fields: low or awkward values, all nulls, and high or empty
// values. The blob is given its length of 5 because it has a zero byte inside, where a plain C
// string would end after 2. -0.0 compares equal to 0.0, so a test must look at the sign.
// QString("") and QByteArray("") are empty but not null, which sets them apart from the row of
// nulls.
DataPacket FakeAppService::everyTypePacket()
{
    const QDateTime local(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::LocalTime);
    const QDateTime utc(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    return {{{QStringLiteral("cod_gusu"), FieldType::SmallInt, 0, true},
             {QStringLiteral("numero"), FieldType::Integer, 0, false},
             {QStringLiteral("grande"), FieldType::LargeInt, 0, false},
             {QStringLiteral("nom_menu"), FieldType::String, 40, false},
             {QStringLiteral("act_esta"), FieldType::FixedChar, 1, false},
             {QStringLiteral("act_hora"), FieldType::DateTime, 0, false},
             {QStringLiteral("NIT_EMPR"), FieldType::Float, 0, true},
             {QStringLiteral("BMP_REPO"), FieldType::Blob, 0, false},
             {QStringLiteral("otro"), FieldType::Unknown, 0, false}},
            {{-32768,
              std::numeric_limits<int>::min(),
              std::numeric_limits<qlonglong>::max(),
              QStringLiteral("Gestión «Compras» ñ €"),
              QStringLiteral("A"),
              local,
              -0.0,
              QByteArray("BM\0\x01\xff", 5),
              QVariant()},
             {QVariant(),
              QVariant(),
              QVariant(),
              QVariant(),
              QVariant(),
              QVariant(),
              QVariant(),
              QVariant(),
              QVariant()},
             {32767,
              std::numeric_limits<int>::max(),
              std::numeric_limits<qlonglong>::min(),
              QString(""),
              QStringLiteral(" "),
              utc,
              900123456.75,
              QByteArray(""),
              QStringLiteral("x")}}};
}

int FakeAppService::loginCount() const
{
    std::lock_guard lock(m_mutex);
    return m_logins;
}

int FakeAppService::appliedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_applied;
}

RowChange FakeAppService::lastChange() const
{
    std::lock_guard lock(m_mutex);
    return m_lastChange;
}

Channel FakeAppService::lastChannel() const
{
    std::lock_guard lock(m_mutex);
    return m_lastChannel;
}

// The flag is never reset here, so slow calls that come later return at once. It is set under the
// mutex so that a call about to wait can't miss it.
void FakeAppService::releaseSlowCalls()
{
    {
        std::lock_guard lock(m_mutex);
        m_slowReleased = true;
    }
    m_released.notify_all();
}

// Counts slow calls and calls waiting to be cancelled alike. A test can poll it to know that a
// call has arrived before it releases or cancels it.
int FakeAppService::waitingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

int FakeAppService::cancelledCount() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void FakeAppService::runUntilCancelled()
{
    // A limit of 30 seconds keeps a cancellation that never arrives from hanging the test. The
    // steady clock is not moved by changes to the system time.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    {
        std::lock_guard lock(m_mutex);
        ++m_waiting;
    }
    bool cancelled = false;
    while (!cancelled && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        cancelled = CallCancellation::requested();
    }
    {
        // The mutex is held only for the counters and not during the polling, or waitingCount()
        // would block until the call ended.
        std::lock_guard lock(m_mutex);
        --m_waiting;
        m_cancelled += cancelled ? 1 : 0;
    }
    // Both ways out throw, but with different texts, and only a real cancellation adds to
    // cancelledCount().
    if (!cancelled)
        throw Exception(QStringLiteral("La consulta no se canceló."));
    throw Exception(QStringLiteral("Consulta cancelada."));
}

void FakeAppService::recordChange(const RowChange &change)
{
    std::lock_guard lock(m_mutex);
    ++m_applied;
    m_lastChange = change;
}

void FakeAppService::waitUntilReleased()
{
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    // wait() gives up the mutex while it sleeps, so other calls and the counters go on working.
    // The condition is tested first and after each wake-up, which covers both a release that came
    // earlier and a wake-up without cause.
    m_released.wait(lock, [this] { return m_slowReleased; });
    --m_waiting;
}
