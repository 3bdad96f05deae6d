// librulfex.so as the host sees it: loaded with QLibrary into this application, opened through
// both load entry points on a seeded SQLite file, resized, unloaded and loaded again, and a load
// whose main form cannot be created.

#include "framework/BStr.h"
#include "framework/MessageRecorder.h"
#include "framework/RtlString.h"
#include "framework/Ugnnrmse.h"
#include "module/Rulfex.h"

#include <QApplication>
#include <QDir>
#include <QLibrary>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <memory>

namespace {

// The entry points as the module declares them; the test resolves them from the built library.
using LoadDll = decltype(&::ZqLoadDll);
using LoadDllW = decltype(&::ZqLoadDllW);
using UnLoadDll = decltype(&::ZqUnLoadDll);
using GetBstr = decltype(&::getServerGuidNet);
using GetText = decltype(&::getServerGuidNetW);
using ChangeHeight = decltype(&::CambiarAltura);
using ChangeSize = decltype(&::CambiarTamano);
using ChangeSizeW = decltype(&::CambiarTamanoW);

// Kept in groups here; exportsAreTheTwelve sorts a copy and wants an exact match, so an entry
// point added to or dropped from the library has to be changed in this list too.
const QStringList kExports {"ZqLoadDll",
                            "ZqLoadDllW",
                            "ZqUnLoadDll",
                            "getServerGuidNet",
                            "getServerNameNet",
                            "getServerPublicT",
                            "getServerGuidNetW",
                            "getServerNameNetW",
                            "getServerPublicTW",
                            "CambiarAltura",
                            "CambiarTamano",
                            "CambiarTamanoW"};

// Object names, not class names. A further top-level form has to be added here, or moduleWindows,
// and with it cleanup and the checks for leftovers, will not see it.
const QString kModuleForms[]
    = {QStringLiteral("FrmGnGmenu"), QStringLiteral("FrmGestion"), QStringLiteral("FrmModulo")};

// Builds a path below the directory named by RULFEX_BINARY_DIR. With the variable unset, QDir
// takes the empty path as the current directory.
QString binaryPath(const QString &relative)
{
    return QDir(qEnvironmentVariable("RULFEX_BINARY_DIR")).filePath(relative);
}

// Reads up to the terminating zero and copies, so the result does not depend on the module's
// storage afterwards. A null pointer gives a null QString, which compares equal to an empty one.
QString text(const char16_t *utf16)
{
    return utf16 ? QString::fromUtf16(utf16) : QString();
}

// The login data a host hands over, kept as the UTF-16 texts the entry points read.
struct LoadArguments
{
    QString protocol = QStringLiteral("local");
    QString alias = QStringLiteral("MENU");
    // Left empty on purpose: a test sets the database path here before it loads.
    QString server;
    QString user = QStringLiteral("ADMIN");
    // A null QString still gives loadW a pointer to a terminated empty text. loadThroughBstrs
    // passes a null BSTR for it instead.
    QString password;
    QString company = QStringLiteral("1");
    // Cut at blanks outside quotes into three items: uno, dos tres, and cod_gusu = 1. The double
    // blank before the last one adds no empty item, and that last item is also expected in
    // gStParHpv.
    QString params = QStringLiteral("uno \"dos tres\"  \"and cod_gusu = 1\"");
    // Cut at the semicolons: 6.1.0 is the client version, 2024-05-01 the client date, and the
    // third part must not end up in either.
    QString versionDate = QStringLiteral("6.1.0;2024-05-01;resto");
};

// The module's top-level windows that exist now.
QStringList moduleWindows()
{
    QStringList names;
    // The list holds every top-level widget of the process, hidden ones and the host's own
    // included, hence the filter by object name. Two forms of the same name give two entries, so
    // leftovers of an earlier load show up in a comparison.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        for (const QString &form : kModuleForms) {
            if (widget->objectName() == form)
                names.append(form);
        }
    }
    // Qt promises no order for topLevelWidgets, so callers compare with an alphabetical list.
    names.sort();
    return names;
}

// The data module is looked up as a direct child of the application object, which test and module
// share because both run in one process. Null means that no load has left one behind.
QObject *dataModule()
{
    return qApp->findChild<QObject *>(QStringLiteral("DtmGnGMenu"), Qt::FindDirectChildrenOnly);
}

// Turns the handle returned by a load back into the widget. QWidget::find knows the widgets of
// this process and gives null for an id that none of them has, so a non-null result shows that the
// handle is real.
QWidget *mainForm(uint32_t handle)
{
    return QWidget::find(WId(handle));
}

} // namespace

// Tests of the module through its exported functions. The library is loaded once in initTestCase
// and stays loaded, while the tests open and close the module themselves through the load and
// unload entry points. They share one seeded database, one message recorder and the login globals,
// and Qt Test runs the slots in the order declared here, so state can carry over from one test to
// the next.
class TestModule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void exportsAreTheTwelve();
    void identifiers();
    void loadThroughUtf16Texts();
    void loadThroughBstrs();
    void resizing();
    void resizingFromTexts_data();
    void resizingFromTexts();
    void unloadAndReload();
    void failedLoadThenUnload();
    void secondLoadReplacesTheFirst();
    void resizingWhileUnloaded();
    void hostCallOrders_data();
    void hostCallOrders();

private:
    template<class Function> Function resolve(const char *name);
    uint32_t loadW(const LoadArguments &args);

    // Removed with its contents when the test object is destroyed; the seeded database lives in
    // it.
    QTemporaryDir m_dir;
    QString m_db;
    // QLibrary's destructor does not unload the library, so the function pointers below stay valid
    // for the whole run.
    QLibrary m_library;
    // One recorder for all tests, so its count adds up over the run. The check for zero messages
    // in loadThroughUtf16Texts therefore also covers the tests that ran before it.
    std::unique_ptr<MessageRecorder> m_messages;
    LoadDll m_load = nullptr;
    LoadDllW m_loadW = nullptr;
    UnLoadDll m_unload = nullptr;
    GetBstr m_guidNet = nullptr;
    GetBstr m_nameNet = nullptr;
    GetBstr m_publicToken = nullptr;
    GetText m_guidNetW = nullptr;
    GetText m_nameNetW = nullptr;
    GetText m_publicTokenW = nullptr;
    ChangeHeight m_changeHeight = nullptr;
    ChangeSize m_changeSize = nullptr;
    ChangeSizeW m_changeSizeW = nullptr;
    // Address of the module's GUID text, taken before any load. Later tests compare the pointer
    // itself, not just the characters, to show that loading does not move it.
    const char16_t *m_guidBeforeLoad = nullptr;
};

// Gives null for a symbol the library lacks, which initTestCase checks. The cast cannot check that
// the name fits the function type, so the two must be paired correctly at the call.
template<class Function> Function TestModule::resolve(const char *name)
{
    return reinterpret_cast<Function>(m_library.resolve(name));
}

// A failed check here makes Qt Test skip the test functions, so they can rely on the database and
// the function pointers.
void TestModule::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_db = m_dir.filePath(QStringLiteral("demo.sqlite"));
    QProcess seed;
    seed.start(binaryPath(QStringLiteral("bin/rulfex-server")),
               {QStringLiteral("seed-demo"), QStringLiteral("--db"), m_db});
    // False when the program could not be started or needs more than 60 seconds; the exit code is
    // worth reading only after this.
    QVERIFY(seed.waitForFinished(60000));
    QCOMPARE(seed.exitCode(), 0);

    // The full path also serves later through fileName(), for nm and for the host processes.
    m_library.setFileName(binaryPath(QStringLiteral("lib/librulfex.so")));
    QVERIFY2(m_library.load(), qPrintable(m_library.errorString()));
    m_load = resolve<LoadDll>("ZqLoadDll");
    m_loadW = resolve<LoadDllW>("ZqLoadDllW");
    m_unload = resolve<UnLoadDll>("ZqUnLoadDll");
    m_guidNet = resolve<GetBstr>("getServerGuidNet");
    m_nameNet = resolve<GetBstr>("getServerNameNet");
    m_publicToken = resolve<GetBstr>("getServerPublicT");
    m_guidNetW = resolve<GetText>("getServerGuidNetW");
    m_nameNetW = resolve<GetText>("getServerNameNetW");
    m_publicTokenW = resolve<GetText>("getServerPublicTW");
    m_changeHeight = resolve<ChangeHeight>("CambiarAltura");
    m_changeSize = resolve<ChangeSize>("CambiarTamano");
    m_changeSizeW = resolve<ChangeSizeW>("CambiarTamanoW");
    // The tests call these pointers without further checks, so a missing symbol has to stop the
    // run here.
    QVERIFY(m_load && m_loadW && m_unload);
    QVERIFY(m_guidNet && m_nameNet && m_publicToken && m_guidNetW && m_nameNetW && m_publicTokenW);
    QVERIFY(m_changeHeight && m_changeSize && m_changeSizeW);
    // Must come before the first load, or the later comparisons would no longer show that the
    // address is the same before and after loading.
    m_guidNetW(&m_guidBeforeLoad);

    // Whatever the module would show in a message box is kept here instead.
    m_messages = std::make_unique<MessageRecorder>();
}

// A failed check returns from the test function at once and skips its own unload. Both conditions
// are needed, because a failed load leaves the data module without any form.
void TestModule::cleanup()
{
    // Every test leaves the module unloaded, also after a failed check.
    if (dataModule() || !moduleWindows().isEmpty())
        m_unload();
}

// Returns the main form's window id, which mainForm resolves. The pointers refer to the strings
// inside args, which outlive the call; an exception from the module passes through to the test.
uint32_t TestModule::loadW(const LoadArguments &args)
{
    return m_loadW(0,
                   reinterpret_cast<const char16_t *>(args.protocol.utf16()),
                   reinterpret_cast<const char16_t *>(args.alias.utf16()),
                   reinterpret_cast<const char16_t *>(args.server.utf16()),
                   reinterpret_cast<const char16_t *>(args.user.utf16()),
                   reinterpret_cast<const char16_t *>(args.password.utf16()),
                   reinterpret_cast<const char16_t *>(args.company.utf16()),
                   reinterpret_cast<const char16_t *>(args.params.utf16()),
                   reinterpret_cast<const char16_t *>(args.versionDate.utf16()));
}

void TestModule::exportsAreTheTwelve()
{
    QProcess nm;
    // Lists the dynamic symbols the built file defines, which is what a host can resolve, rather
    // than what the header declares.
    nm.start(QStringLiteral("nm"),
             {QStringLiteral("-D"), QStringLiteral("--defined-only"), m_library.fileName()});
    QVERIFY(nm.waitForFinished(60000));
    QCOMPARE(nm.exitCode(), 0);
    QStringList symbols;
    const QStringList lines = QString::fromLocal8Bit(nm.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // A defined symbol gives three columns: address, type letter and name.
        const QStringList columns = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The version node of the export map is an absolute symbol, not a function.
        if (columns.size() == 3 && columns.at(1) != QLatin1String("A"))
            symbols.append(columns.at(2));
    }
    QStringList expected = kExports;
    expected.sort();
    symbols.sort();
    QCOMPARE(symbols, expected);
}

void TestModule::identifiers()
{
    // Upper-case hexadecimal in groups of 8-4-4-4-12 within braces, 38 characters in all.
    const QRegularExpression guid(
        QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    const QRegularExpression token(QStringLiteral("^[0-9a-f]{16}$"));

    const char16_t *first = nullptr;
    const char16_t *second = nullptr;
    m_guidNetW(&first);
    m_guidNetW(&second);
    QVERIFY(first);
    // Compares addresses: repeated calls must hand out the same storage, not equal copies.
    QCOMPARE(first, second);
    QCOMPARE(first, m_guidBeforeLoad);
    QVERIFY2(guid.match(text(first)).hasMatch(), qPrintable(text(first)));

    const char16_t *name = nullptr;
    const char16_t *nameAgain = nullptr;
    m_nameNetW(&name);
    m_nameNetW(&nameAgain);
    QCOMPARE(name, nameAgain);
    QCOMPARE(text(name), QStringLiteral("ZGnGmenuBD.ZGnGmenu"));

    const char16_t *publicToken = nullptr;
    const char16_t *publicTokenAgain = nullptr;
    m_publicTokenW(&publicToken);
    m_publicTokenW(&publicTokenAgain);
    QCOMPARE(publicToken, publicTokenAgain);
    QVERIFY2(token.match(text(publicToken)).hasMatch(), qPrintable(text(publicToken)));

    // The BSTR forms hand out copies of the same texts, replacing what the variable held.
    BSTR value = nullptr;
    // The one variable goes through all three calls without being freed in between, since each
    // call replaces its content; only the last copy is left to free at the end.
    m_guidNet(&value);
    QCOMPARE(qStringFromBstr(value), text(first));
    m_nameNet(&value);
    QCOMPARE(qStringFromBstr(value), text(name));
    // The stored length counts UTF-16 units, as QString::size does: 19 for ZGnGmenuBD.ZGnGmenu.
    QCOMPARE(SysStringLen(value), uint32_t(text(name).size()));
    m_publicToken(&value);
    QCOMPARE(qStringFromBstr(value), text(publicToken));
    SysFreeString(value);
}

void TestModule::loadThroughUtf16Texts()
{
    LoadArguments args;
    args.server = m_db;
    const uint32_t handle = loadW(args);
    QWidget *form = mainForm(handle);
    QVERIFY(form);
    QCOMPARE(form->objectName(), QStringLiteral("FrmGnGmenu"));
    QCOMPARE(moduleWindows(), QStringList({"FrmGestion", "FrmGnGmenu", "FrmModulo"}));
    QVERIFY(dataModule());
    // Searched at any depth below the application, unlike the data module, which must be a direct
    // child.
    QVERIFY(qApp->findChild<QObject *>(QStringLiteral("RptGnGmenu")));

    // What the load stored in the login globals that host and module share.
    QCOMPARE(gStProtocolo, QStringLiteral("local"));
    QCOMPARE(gStAliasCnx, QStringLiteral("MENU"));
    QCOMPARE(gStParSrv, m_db);
    QCOMPARE(gStParUsu, QStringLiteral("ADMIN"));
    QCOMPARE(gStParPas, QString());
    QCOMPARE(gStParEmp, QStringLiteral("1"));
    QCOMPARE(gSlParams, QStringList({"uno", "dos tres", "and cod_gusu = 1"}));
    QCOMPARE(gStParHpv, QStringLiteral("and cod_gusu = 1"));
    QCOMPARE(gStVersionCliente, QStringLiteral("6.1.0"));
    QCOMPARE(gStFechaCliente, QStringLiteral("2024-05-01"));
    QCOMPARE(gStServerName, QStringLiteral("ZGnGmenu.ZGnGmenuDmr"));
    // Looser than the pattern in identifiers: 36 characters are the 32 digits plus 4 hyphens,
    // whose positions are not checked.
    QVERIFY(QRegularExpression(QStringLiteral("^\\{[0-9A-F-]{36}\\}$"))
                .match(gStServerGUID)
                .hasMatch());
    QCOMPARE(gStServerGUIDNet, text(m_guidBeforeLoad));
    QCOMPARE(gStServerNameNet, QStringLiteral("ZGnGmenuBD.ZGnGmenu"));
    QCOMPARE(gStPublicKeyToken.size(), 16);
    // ...and what the main form's creation filled in once signed in.
    QCOMPARE(gStCodiUsua, QStringLiteral("ADMIN"));
    QVERIFY(!gBoUsuaAudi);
    QCOMPARE(gStNombProg, QStringLiteral("ZgnGmenu"));
    QCOMPARE(m_messages->count(), 0); // a load that works shows nothing

    // The identifiers keep their addresses while the module is loaded.
    const char16_t *guid = nullptr;
    m_guidNetW(&guid);
    QCOMPARE(guid, m_guidBeforeLoad);

    m_unload();
    QVERIFY(moduleWindows().isEmpty());
    QVERIFY(!dataModule());
}

void TestModule::loadThroughBstrs()
{
    LoadArguments args;
    args.server = m_db;
    args.params = QStringLiteral("   "); // a blank line is not cut
    // Nothing before the semicolon: the version must come out empty and the date still be found.
    args.versionDate = QStringLiteral(";2024-06-30");
    // A marker from before the load. Since the blank parameter line is not cut, the list must
    // still hold it afterwards.
    gSlParams = QStringList {QStringLiteral("anterior")};

    // In the order of the entry point's parameters, because the call below passes them by index.
    const QList<QString> texts {args.protocol,
                                args.alias,
                                args.server,
                                args.user,
                                args.password,
                                args.company,
                                args.params,
                                args.versionDate};
    QList<BSTR> bstrs;
    // Only the password is empty here, so bstrs[4] is null; the three blanks of params make a real
    // BSTR.
    for (const QString &t : texts)
        bstrs.append(t.isEmpty() ? nullptr : bstrFromQString(t));

    const uint32_t handle
        = m_load(0, bstrs[0], bstrs[1], bstrs[2], bstrs[3], bstrs[4], bstrs[5], bstrs[6], bstrs[7]);
    QWidget *form = mainForm(handle);
    QVERIFY(form);
    QCOMPARE(form->objectName(), QStringLiteral("FrmGnGmenu"));
    QCOMPARE(gStParSrv, m_db);
    QCOMPARE(gStParPas, QString()); // a null BSTR is the empty text
    QCOMPARE(gStParHpv, QStringLiteral("   "));
    QCOMPARE(gSlParams, QStringList {QStringLiteral("anterior")});
    QCOMPARE(gStVersionCliente, QString());
    QCOMPARE(gStFechaCliente, QStringLiteral("2024-06-30"));
    QCOMPARE(gStCodiUsua, QStringLiteral("ADMIN"));

    // The caller's strings are the caller's: neither freed nor changed.
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(qStringFromBstr(bstrs[i]), texts[i]);
    // SysFreeString does nothing for the null password entry.
    for (BSTR b : bstrs)
        SysFreeString(b);

    m_unload();
    QVERIFY(moduleWindows().isEmpty());
}

void TestModule::resizing()
{
    LoadArguments args;
    args.server = m_db;
    QWidget *form = mainForm(loadW(args));
    QVERIFY(form);
    m_changeSize(1000, 700);
    QCOMPARE(form->size(), QSize(1000, 700));
    // Changes the height alone, so the width of 1000 set just before must survive.
    m_changeHeight(640);
    QCOMPARE(form->size(), QSize(1000, 640));
    m_unload();
}

void TestModule::resizingFromTexts_data()
{
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<QSize>("size"); // empty: refused, the form keeps its size
    QTest::newRow("decimal") << "1100"
                             << "720" << QSize(1100, 720);
    // A dollar sign marks hexadecimal: $2BC is 2*256 + 11*16 + 12 = 700.
    QTest::newRow("leading blanks and hexadecimal") << "  1050"
                                                    << "$2BC" << QSize(1050, 700);
    QTest::newRow("width not a number") << "ancho"
                                        << "720" << QSize();
    // The height ends in the letter O, not a zero. The valid width must not be applied on its own,
    // so both texts have to be converted before the form is touched.
    QTest::newRow("height not a number, width fine") << "1100"
                                                     << "72O" << QSize();
    QTest::newRow("empty width") << ""
                                 << "720" << QSize();
}

void TestModule::resizingFromTexts()
{
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(QSize, size);
    LoadArguments args;
    args.server = m_db;
    QWidget *form = mainForm(loadW(args));
    QVERIFY(form);
    // A known starting size that differs from the size in every row, so that both a change and a
    // refusal can be told from the result.
    m_changeSize(1000, 700);

    RtlString widthText = RtlStringFromQString(width);
    RtlString heightText = RtlStringFromQString(height);
    // The host holds the height twice; the call gives back every reference it takes.
    RtlStringAddRef(heightText);
    // A null RtlString has no header to read, so it counts as 0; this keeps the row with the empty
    // width from reading through null.
    const auto count = [](RtlString s) {
        return s ? RtlStringHeaderOf(s)->refCount : 0;
    };
    const int32_t widthCount = count(widthText);
    const int32_t heightCount = count(heightText);

    QString refusal;
    // The exception is caught rather than left to end the test, so that the reference counts and
    // texts below are checked for refused input as well.
    try {
        m_changeSizeW(widthText, heightText);
    } catch (const std::exception &e) {
        refusal = QString::fromUtf8(e.what());
    }
    QCOMPARE(count(widthText), widthCount);
    QCOMPARE(count(heightText), heightCount);
    QCOMPARE(QStringFromRtlString(widthText), width);
    QCOMPARE(QStringFromRtlString(heightText), height);
    RtlStringRelease(widthText);
    // Released twice: once for the reference from creation and once for the one added above.
    RtlStringRelease(heightText);
    RtlStringRelease(heightText);

    // The default QSize() is -1 by -1 and thus invalid, which marks the rows that must be refused.
    if (size.isValid()) {
        QCOMPARE(refusal, QString());
        QCOMPARE(form->size(), size);
    } else {
        QVERIFY2(!refusal.isEmpty(), "a text that is not an integer was taken");
        QCOMPARE(form->size(), QSize(1000, 700));
    }
    m_unload();
}

void TestModule::unloadAndReload()
{
    LoadArguments args;
    args.server = m_db;
    // A QPointer turns null when its object is destroyed, so the checks after the unload prove
    // deletion, not merely that the window was hidden.
    const QPointer<QWidget> first = mainForm(loadW(args));
    const QPointer<QObject> firstData = dataModule();
    QVERIFY(first);
    QVERIFY(firstData);
    m_unload();
    QVERIFY(!first);
    QVERIFY(!firstData);
    QVERIFY(moduleWindows().isEmpty());

    const QPointer<QWidget> second = mainForm(loadW(args));
    QVERIFY(second);
    QCOMPARE(second->objectName(), QStringLiteral("FrmGnGmenu"));
    QCOMPARE(moduleWindows(), QStringList({"FrmGestion", "FrmGnGmenu", "FrmModulo"}));
    m_unload();
    QVERIFY(!second);
    QVERIFY(!dataModule());
}

// The main form cannot reach its database: the exception reaches the host, the data module made
// before it stays, and the unload frees that and nothing else.
void TestModule::failedLoadThenUnload()
{
    LoadArguments args;
    // SQLite creates a missing file but not a missing folder, so opening this path fails.
    args.server = m_dir.filePath(QStringLiteral("no-such-folder/menu.sqlite"));
    QWidget bystander; // a window of the host's own
    bystander.setObjectName(QStringLiteral("HostWindow"));
    bystander.show();

    QString refusal;
    try {
        loadW(args);
    } catch (const std::exception &e) {
        refusal = QString::fromUtf8(e.what());
    }
    // The message has to name the path, which also ties the exception to the database and not to
    // some other failure.
    QVERIFY2(refusal.contains(args.server), qPrintable(refusal));
    const QPointer<QObject> data = dataModule();
    QVERIFY(data);
    QVERIFY(moduleWindows().isEmpty());

    // Taken after the failure and before the unload, so the comparison shows what the unload alone
    // removes. Sets are used because the order of the windows may differ, and the pointers are
    // compared without being dereferenced.
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    const QSet<QWidget *> windowsAfterFailure(windows.cbegin(), windows.cend());
    m_unload();
    QVERIFY(!data);
    const QList<QWidget *> left = QApplication::topLevelWidgets();
    QCOMPARE(QSet<QWidget *>(left.cbegin(), left.cend()), windowsAfterFailure);
    QVERIFY(windowsAfterFailure.contains(&bystander));

    // The module is usable again.
    args.server = m_db;
    QVERIFY(mainForm(loadW(args)));
    m_unload();
}

// A host that loads again without unloading gets one set of objects: the first load's are freed,
// so no window or data module of it is left to act on stale references.
void TestModule::secondLoadReplacesTheFirst()
{
    LoadArguments args;
    args.server = m_db;
    const QPointer<QWidget> first = mainForm(loadW(args));
    const QPointer<QObject> firstData = dataModule();
    QVERIFY(first);
    const QPointer<QWidget> second = mainForm(loadW(args));
    QVERIFY(second);
    QVERIFY(!first);
    QVERIFY(!firstData);
    QCOMPARE(moduleWindows(), QStringList({"FrmGestion", "FrmGnGmenu", "FrmModulo"}));
    // findChild would be satisfied by one of several; counting the matches shows that no second
    // data module is left.
    QCOMPARE(qApp->findChildren<QObject *>(QStringLiteral("DtmGnGMenu"), Qt::FindDirectChildrenOnly)
                 .size(),
             1);
    m_unload();
    QVERIFY(moduleWindows().isEmpty());
    QVERIFY(!dataModule());
}

// The resize functions find no main form before the first load and after an unload.
void TestModule::resizingWhileUnloaded()
{
    const auto resizeAll = [this] {
        m_changeHeight(600);
        m_changeSize(800, 600);
        RtlString width = RtlStringFromQString(QStringLiteral("800"));
        RtlString height = RtlStringFromQString(QStringLiteral("600"));
        m_changeSizeW(width, height);
        RtlStringRelease(width);
        RtlStringRelease(height);
    };
    // The earlier tests have to leave the module unloaded, or the first round of resizes would
    // reach a live form.
    QVERIFY(!dataModule());
    resizeAll();
    LoadArguments args;
    args.server = m_db;
    QVERIFY(mainForm(loadW(args)));
    m_unload();
    // There is no size to compare without a form; the calls simply have to return without a crash
    // or an exception.
    resizeAll();
    QVERIFY(moduleWindows().isEmpty());
}

void TestModule::hostCallOrders_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("load, unload, dlclose, quit") << QStringList {"load", "unload", "dlclose"};
    QTest::newRow("load, unload, quit") << QStringList {"load", "unload"};
    QTest::newRow("two cycles, dlclose, quit")
        << QStringList {"load", "unload", "load", "unload", "dlclose"};
    // Two loads but a single unload: that one call must leave nothing behind that needs the
    // library's code after dlclose.
    QTest::newRow("second load, unload, dlclose, quit")
        << QStringList {"load", "load", "unload", "dlclose"};
    // The first resize runs in a fresh process, so here it really comes before any load.
    QTest::newRow("resizes around a cycle")
        << QStringList {"resize", "load", "resize", "unload", "resize", "dlclose"};
    // Neither unload nor dlclose runs, so the module's objects are still there when the
    // application shuts down.
    QTest::newRow("quit while loaded") << QStringList {"load"};
}

// A host process runs the calls and quits; it must end normally with exit code 0 whatever the
// module left behind in the application object.
void TestModule::hostCallOrders()
{
    QFETCH(QStringList, steps);
    QProcess host;
    // Passes the host's error output on to the test's own, so its messages can be read when a row
    // fails.
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The library and the database come first, then the steps. The host returns 2 for wrong
    // arguments or an unknown step and 3 when loading or unloading the library fails.
    host.start(binaryPath(QStringLiteral("bin/lifecycle_host")),
               QStringList {m_library.fileName(), m_db} + steps);
    QVERIFY(host.waitForFinished(120000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
}

// Creates the application object that the tests reach through qApp; the widgets need it to exist
// first. The moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestModule)
#include "tst_module.moc"
