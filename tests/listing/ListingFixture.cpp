/*
 * Builds the menu database the listing tests print from, opens the module's objects on it, and
 * offers two free helpers that answer a modal window and run an outside program. createDatabase()
 * has to come first, because the SQL helpers and openModule() work through the backend it creates.
 * openModule() and closeModule() may then be repeated on the same data. Failed statements given to
 * exec() surface as std::runtime_error, so a half-filled database does not go unnoticed.
 */
#include "ListingFixture.h"

#include "data/DGnGMenu.h"
#include "framework/Ugnnrmse.h"
#include "menu/UGestion.h"
#include "menu/UGnGmenu.h"
#include "menu/UModulos.h"
#include "module/ModuleObjects.h"
#include "reports/RGnGmenu.h"
#include "server/MenuServer.h"
#include "tests/support/TestBackend.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <stdexcept>

namespace {

// A small logo that is not square, so that fitting it into its frame shows.
QByteArray logoPng()
{
    QImage logo(240, 120, QImage::Format_RGB32);
    logo.fill(QColor(20, 60, 140));
    QPainter painter(&logo);
    painter.fillRect(QRect(20, 20, 80, 80), QColor(240, 200, 40));
    // Painting is finished before the image is encoded, so the saved PNG holds both colours.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    return bytes;
}

} // namespace

QString ListingFixture::companyName()
{
    return QStringLiteral("DISTRIBUIDORA NACIONAL DE PRODUCTOS ALIMENTICIOS Y BEBIDAS DEL CARIBE");
}

ListingFixture::ListingFixture()
{
    rulfex::server::registerMenuServer();
}

// Runs before the members are destroyed, so the module's objects go while the backend they were
// opened on still exists.
ListingFixture::~ListingFixture()
{
    closeModule();
}

QSqlDatabase ListingFixture::db() const
{
    return m_backend->sql();
}

QString ListingFixture::databasePath() const
{
    // Gives an empty string before createDatabase(), whereas db() needs the backend to exist.
    return m_backend ? m_backend->database() : QString();
}

void ListingFixture::createDatabase()
{
    // Assigning m_backend below destroys any earlier backend, so objects still open on it are
    // freed first.
    closeModule();
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    // The host's listing runs reach this database as a file: it stays on SQLite.
    m_backend = std::make_unique<TestBackend>(TestBackend::Kind::LocalSqlite);
    QString error;
    if (!m_backend->start(error))
        throw std::runtime_error(error.toStdString());

    // Only company 1 carries EMP_DEFA 'S'. The second has another name, another tax number and no
    // logo, so a header that picked the wrong row shows up at once in the header checks.
    exec(QStringLiteral("insert into GN_EMPRE (COD_EMPR, INI_EMPR, NOM_EMPR, BMP_REPO, NIT_EMPR, "
                        "PAI_EMPR, EMP_DEFA) values (1, 'DINAPRO', ?, ?, ?, 57, 'S'), "
                        "(2, 'OTRA', 'OTRA EMPRESA QUE NO ES LA DE DEFECTO', null, 1, 57, 'N')"),
         {companyName(), logoPng(), CompanyNit});
    // The modules go in before the programs that name them by cod_modu.
    exec(QStringLiteral("insert into gn_modul (cod_modu, nom_modu, ins_modu) values "
                        "(10, 'VENTAS', 'S'), (20, 'COMPRAS', 'S')"));
    exec(QStringLiteral("insert into gn_progr (cod_prog, nom_prog, cod_modu) values "
                        "('FAC01', 'Facturas', 10), ('FAC02', 'Notas Credito', 10), "
                        "('PED01', 'Pedidos a Proveedor', 20)"));
    const QString insertGroup
        = QStringLiteral("insert into gn_gusua (cod_gusu, nom_gusu) values (?, ?)");
    exec(insertGroup, {GroupAdmin, QStringLiteral("ADMINISTRADORES")});
    exec(insertGroup, {GroupAreas, QStringLiteral("GERENCIA")});
    exec(insertGroup, {GroupEmpty, QStringLiteral("VISITANTES")});
    exec(insertGroup, {GroupLong, QStringLiteral("OPERACIONES")});
    // The || stops at the first failure, so error still holds that user's message when it is
    // thrown.
    if (!m_backend->addUser(QStringLiteral("OPERA"), 1, false, error, QStringLiteral("AD"))
        || !m_backend->addUser(QStringLiteral("AUDITOR"), 1, true, error, QStringLiteral("AU")))
        throw std::runtime_error(error.toStdString());

    // One transaction covers the 122 menu rows (7, 5 and 110); SQLite would otherwise commit each
    // insert to disk separately.
    db().transaction();
    // Each level adds three digits to its parent's code, and a top-level area names "0" as its
    // parent: 001001002 hangs from 001001, which hangs from 001.
    addMenuRow(GroupAdmin, QStringLiteral("001"), QStringLiteral("Ventas"), QStringLiteral("0"));
    addMenuRow(
        GroupAdmin, QStringLiteral("001001"), QStringLiteral("Facturacion"), QStringLiteral("001"));
    addMenuRow(GroupAdmin,
               QStringLiteral("001001001"),
               QStringLiteral("Facturas"),
               QStringLiteral("001001"),
               QStringLiteral("FAC01"));
    addMenuRow(GroupAdmin,
               QStringLiteral("001001002"),
               QStringLiteral("Notas Credito"),
               QStringLiteral("001001"),
               QStringLiteral("FAC02"));
    addMenuRow(GroupAdmin, QStringLiteral("002"), QStringLiteral("Compras"), QStringLiteral("0"));
    addMenuRow(GroupAdmin,
               QStringLiteral("002001"),
               QStringLiteral("Pedidos a Proveedor"),
               QStringLiteral("002"),
               QStringLiteral("PED01"));
    // An area without children, so the listing also meets a top-level node with nothing below it.
    addMenuRow(GroupAdmin, QStringLiteral("003"), QStringLiteral("Nomina"), QStringLiteral("0"));

    addMenuRow(GroupAreas, QStringLiteral("001"), QStringLiteral("Gerencia"), QStringLiteral("0"));
    addMenuRow(
        GroupAreas, QStringLiteral("001001"), QStringLiteral("Informes"), QStringLiteral("001"));
    addMenuRow(
        GroupAreas, QStringLiteral("001002"), QStringLiteral("Indicadores"), QStringLiteral("001"));
    addMenuRow(GroupAreas, QStringLiteral("002"), QStringLiteral("Auditoria"), QStringLiteral("0"));
    addMenuRow(
        GroupAreas, QStringLiteral("002001"), QStringLiteral("Revisiones"), QStringLiteral("002"));

    addMenuRow(
        GroupLong, QStringLiteral("001"), QStringLiteral("Operaciones"), QStringLiteral("0"));
    // The area above counts as the first node, so i runs from 1 to 109 and gives 001001 to 001109;
    // i = 7 is padded to 001007.
    for (int i = 1; i < LongGroupNodes; ++i)
        addMenuRow(GroupLong,
                   QStringLiteral("001%1").arg(i, 3, 10, QLatin1Char('0')),
                   QStringLiteral("Operacion numero %1").arg(i),
                   QStringLiteral("001"));
    db().commit();
}

void ListingFixture::addMenuRow(int group,
                                const QString &code,
                                const QString &name,
                                const QString &parent,
                                const QVariant &program)
{
    // Without a program a null of string type is bound, which stores NULL rather than an empty
    // text.
    exec(QStringLiteral("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, cod_prog, "
                        "act_usua, act_esta) values (?, ?, ?, ?, ?, 'OPERA', 'A')"),
         {group,
          code,
          name,
          parent,
          program.isValid() ? program : QVariant(QMetaType::fromType<QString>())});
}

void ListingFixture::exec(const QString &statement, const QVariantList &values)
{
    QString error;
    if (!m_backend->exec(statement, values, &error))
        throw std::runtime_error(error.toStdString());
}

QStringList ListingFixture::listedCodes(int group)
{
    // For group 1 this gives 001, 002, 003, 001001, 001001001, 001001002, 002001: all top-level
    // areas first, not each area followed by its own branch.
    QSqlQuery query(db());
    query.prepare(QStringLiteral(
        "select cod_menu from gn_gmenu where cod_gusu = ? order by cod_nodo, cod_menu"));
    query.addBindValue(group);
    query.exec();
    QStringList codes;
    while (query.next())
        codes.append(query.value(0).toString());
    return codes;
}

QStringList ListingFixture::groupNames()
{
    QSqlQuery query(db());
    query.exec(QStringLiteral("select cod_gusu, nom_gusu from gn_gusua order by cod_gusu"));
    QStringList names;
    while (query.next())
        names.append(query.value(0).toString() + QStringLiteral("  ") + query.value(1).toString());
    return names;
}

void ListingFixture::openModule(const QString &user)
{
    // Frees an earlier set first, so reopening as another user does not leave two sets of module
    // objects. The sign-in comes before the objects are created.
    closeModule();
    m_backend->signInGlobals(user);
    createModuleObjects(nullptr);
    FrmGnGmenu->show();
}

void ListingFixture::closeModule()
{
    freeModuleObjects();
}

QPointer<QTimer> whenModal(std::function<void(QWidget *modal)> answer)
{
    // The application owns the timer, so it survives the caller's scope; the returned QPointer
    // turns null once the timer is deleted.
    auto *timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal && clock->elapsed() < 30000)
            return;
        // Stopped before answer runs, because the answer may spin an event loop of its own and
        // would otherwise be called again for the same window. deleteLater() keeps the timer, and
        // this function object with it, alive until the slot has returned.
        timer->stop();
        timer->deleteLater();
        if (modal)
            answer(modal);
    });
    timer->start();
    return timer;
}

int runProgram(const QString &program,
               const QStringList &arguments,
               QByteArray *out,
               QByteArray *err,
               int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return -1;
    if (!process.waitForFinished(timeoutMs)) {
        // The killed process is waited for, so that none is left running when the QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (out)
        *out = process.readAllStandardOutput();
    if (err)
        *err = process.readAllStandardError();
    // A crash counts as -1 too, though the output is already handed over by then; after a failed
    // start or a timeout out and err stay untouched.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
