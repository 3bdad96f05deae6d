// The whole database out and back: a SQLite database with the demo data and a user with a
// password, dumped, restored into PostgreSQL (a throwaway cluster this test starts), dumped again
// and restored into a new SQLite file, then compared row by row; and files that a restore refuses
// without writing anything.

#include "tests/support/PgCluster.h"

#include "server/DatabaseDump.h"
#include "server/DemoData.h"
#include "server/Schema.h"
#include "server/Storage.h"
#include "server/UserAccounts.h"

#include "platform/dataset/Exception.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace rulfex::server;

namespace {

// Checks that a dump carries every row and that a refused restore leaves nothing behind.
// initTestCase builds the source database once and keeps its rows as text in m_sourceContent and
// its dump with secrets in m_dump. The tests restore that dump, or an altered one, into fresh
// databases and compare them through contentOf. Alterations go through the JSON tree, which comes
// out with its keys sorted; asDumped puts them back in the dump's order, so that both ways of
// reading a file are exercised.
const QString protectedUser = QStringLiteral("CLAVE");

// Every row of every table, with fixed-width text trimmed and times to the second.
QStringList contentOf(Storage &storage)
{
    // Gives one line per row, such as gn_usuar:CLAVE|..., in schema order and then in key order,
    // so two databases can be compared as plain lists. A database without rows gives an empty
    // list, which refusalStoresNothing relies on.
    QStringList lines;
    for (const TableDef &table : schemaTables()) {
        QStringList names;
        for (const rulfex::FieldDef &column : table.columns)
            names.append(column.name);
        // The columns are named in schema order, so that position i of a row matches
        // table.columns.at(i) below.
        const rulfex::DataPacket rows = storage.query(
            QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                .arg(names.join(QLatin1Char(',')), table.name, table.key.join(QLatin1Char(','))));
        for (const QVariantList &row : rows.rows) {
            QStringList values;
            for (qsizetype i = 0; i < row.size(); ++i) {
                const QVariant &value = row.at(i);
                // A null gets a mark of its own; as plain text it would look the same as an empty
                // string.
                if (value.isNull())
                    values.append(QStringLiteral("<nulo>"));
                else if (table.columns.at(i).type == rulfex::FieldType::DateTime)
                    values.append(
                        value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
                else if (table.columns.at(i).type == rulfex::FieldType::Blob)
                    values.append(QString::fromLatin1(value.toByteArray().toHex()));
                else
                    values.append(value.toString().trimmed());
            }
            lines.append(table.name + QLatin1Char(':') + values.join(QLatin1Char('|')));
        }
    }
    return lines;
}

// The root object written as the dump writes it: the header first, and in each table its name
// and columns before its rows. QJsonDocument orders keys by name, which the dump does not.
QByteArray asDumped(const QJsonObject &root)
{
    // QJsonDocument holds only an array or an object at its root, so a single value is wrapped in
    // an array and the brackets are cut off: 2 becomes [2], then [2 without its end, then 2.
    const auto text = [](const QJsonValue &value) {
        return QJsonDocument(QJsonArray {value}).toJson(QJsonDocument::Compact).chopped(1).mid(1);
    };
    QByteArray out = "{";
    for (const char *key : {"formato", "version", "esquema", "secretos"})
        out += '"' + QByteArray(key) + "\":" + text(root.value(QLatin1String(key))) + ',';
    out += "\"tablas\":[";
    const QJsonArray tables = root.value(QLatin1String("tablas")).toArray();
    for (qsizetype i = 0; i < tables.size(); ++i) {
        const QJsonObject table = tables.at(i).toObject();
        out += i > 0 ? ",{" : "{";
        for (const char *key : {"nombre", "columnas", "filas", "claves_omitidas"}) {
            // A table without claves_omitidas is written without that key. Only nombre starts with
            // an n, and it comes first, so it is the one key written without a comma before it.
            if (table.contains(QLatin1String(key)))
                out += (key[0] == 'n' ? "\"" : ",\"") + QByteArray(key)
                    + "\":" + text(table.value(QLatin1String(key)));
        }
        out += '}';
    }
    return out + "]}";
}

// The dump's text without the object of one table.
QByteArray withoutTable(const QByteArray &dump, const char *table)
{
    // Cuts from the start of the table's object to the start of the next one, so the comma between
    // them goes too. Quotes inside JSON texts are escaped, so no stored value can pass for the
    // start of a table.
    const qsizetype start = dump.indexOf("{\"nombre\":\"" + QByteArray(table) + '"');
    const qsizetype end = dump.indexOf("{\"nombre\":", start + 1);
    // A table that is not found, or that has no other table after it, leaves the dump as it was.
    if (start < 0 || end < 0)
        return dump;
    return dump.left(start) + dump.mid(end);
}

// Works on a parsed copy, so the dump passed in stays intact for the next case. The result has its
// keys in name order, which is the layout a restore does not read apart.
QByteArray edited(const QByteArray &dump, const std::function<void(QJsonObject &)> &change)
{
    QJsonObject root = QJsonDocument::fromJson(dump).object();
    change(root);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Applies `change` to the rows of `table` in the dump's root object.
void editRows(QJsonObject &root,
              const QString &table,
              const std::function<void(QJsonArray &)> &change)
{
    // Qt's JSON containers are values, so tables, object and rows are copies. The changed rows
    // have to go back into the object, the object into the list and the list into the root, or the
    // change is lost.
    QJsonArray tables = root.value(QLatin1String("tablas")).toArray();
    for (qsizetype i = 0; i < tables.size(); ++i) {
        QJsonObject object = tables.at(i).toObject();
        if (object.value(QLatin1String("nombre")).toString() != table)
            continue;
        QJsonArray rows = object.value(QLatin1String("filas")).toArray();
        change(rows);
        object.insert(QStringLiteral("filas"), rows);
        tables.replace(i, object);
    }
    root.insert(QStringLiteral("tablas"), tables);
}

} // namespace

class TestDatabaseDump : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void throughPostgresAndBack_data();
    void throughPostgresAndBack();
    void refusalStoresNothing_data();
    void refusalStoresNothing();
    void sameRowsInEveryLayout_data();
    void sameRowsInEveryLayout();
    void restoredDatabaseHasItsIndexes();
    void usersWithoutHashesComeBackDisabled();
    void dumpWritesStoredValuesAsTyped_data();
    void dumpWritesStoredValuesAsTyped();
    void refusesADatabaseWithRows();
    void dumpFileWithSecretsIsOwnerOnly_data();
    void dumpFileWithSecretsIsOwnerOnly();

private:
    // Gives an empty database with the full schema, owned by the caller. To reopen an existing
    // file, the tests call openStorage without OpenMode::Create.
    std::unique_ptr<Storage> sqliteAt(const QString &name);

    QTemporaryDir m_dir;
    PgCluster m_cluster;
    // This dump and m_sourceContent are set once by initTestCase and describe the same rows. The
    // tests alter copies, never these.
    QByteArray m_dump;
    QStringList m_sourceContent;
    // Raised before each use in a name, so that data rows of one test, and tests after it, do not
    // open a database that already has rows.
    int m_databases = 0;
};

std::unique_ptr<Storage> TestDatabaseDump::sqliteAt(const QString &name)
{
    std::unique_ptr<Storage> storage = openStorage(m_dir.filePath(name), OpenMode::Create);
    ensureSchema(*storage);
    return storage;
}

void TestDatabaseDump::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_cluster.start(error), qPrintable(error));
    const std::unique_ptr<Storage> source = sqliteAt(QStringLiteral("origen.sqlite"));
    seedDemoData(*source);
    // The user whose stored hash the tests follow. Without secrets, this is the one account that a
    // restore has to disable, hence the expected count of 1.
    NewUser user;
    user.code = protectedUser;
    user.name = QStringLiteral("Con clave");
    user.group = 1;
    user.type = QStringLiteral("US");
    user.password = QStringLiteral("una clave larga");
    addUser(*source, user);
    // Taken after the last write, so that the expected rows and the dump both include the user
    // just added.
    m_sourceContent = contentOf(*source);
    m_dump = dumpDatabase(*source, true);
}

void TestDatabaseDump::throughPostgresAndBack_data()
{
    QTest::addColumn<bool>("withSecrets");
    QTest::newRow("with secrets") << true;
    QTest::newRow("without secrets") << false;
}

// Takes the rows from SQLite to PostgreSQL and on to a second SQLite file, then compares both
// copies with the source. A value changed by either engine shows up in one of the two comparisons.
void TestDatabaseDump::throughPostgresAndBack()
{
    QFETCH(bool, withSecrets);
    const std::unique_ptr<Storage> source
        = openStorage(m_dir.filePath(QStringLiteral("origen.sqlite")));
    const QByteArray first = dumpDatabase(*source, withSecrets);
    // Argon2 hashes in their encoded form start with this text, so finding it tells whether the
    // dump holds a hash.
    QCOMPARE(first.contains("$argon2"), withSecrets);

    const QString pgName = QStringLiteral("copia%1").arg(++m_databases);
    QString error;
    QVERIFY2(m_cluster.createDatabase(pgName, error), qPrintable(error));
    const std::unique_ptr<Storage> pg = openStorage(m_cluster.url(pgName));
    // The restore fills tables that exist already. For SQLite files sqliteAt creates them; here
    // the test has to.
    ensureSchema(*pg);
    const RestoreSummary intoPg = restoreDatabase(*pg, first);
    QCOMPARE(intoPg.usersDisabled, withSecrets ? 0 : 1);

    if (withSecrets) // nothing was left out: the same rows make the same file
        // Nothing left out, the same rows make the same bytes, written from the rows SQLite holds
        // or from PostgreSQL's typed values; only PostgreSQL pads the fixed-width texts of
        // GN_EMPRE.
        if (withSecrets)
            QCOMPARE(withoutTable(dumpDatabase(*pg, true), "GN_EMPRE"),
                     withoutTable(first, "GN_EMPRE"));
    const std::unique_ptr<Storage> back
        = sqliteAt(QStringLiteral("vuelta%1.sqlite").arg(m_databases));
    // The second dump asks for secrets in both data rows. When the first left the hash out,
    // PostgreSQL holds a null there, and the null and the disabled flag must travel on as ordinary
    // values.
    restoreDatabase(*back, dumpDatabase(*pg, true));

    QStringList expected = m_sourceContent;
    if (!withSecrets) {
        // The user whose hash stayed out comes back without it, and disabled.
        for (QString &line : expected) {
            if (!line.startsWith(QStringLiteral("gn_usuar:%1|").arg(protectedUser)))
                continue;
            // Splitting keeps the schema's column order, with the table name still attached to the
            // first value: position 0 is gn_usuar:CLAVE, position 2 the hash and position 7 the
            // disabled flag.
            QStringList values = line.split(QLatin1Char('|'));
            values[2] = QStringLiteral("<nulo>");
            values[7] = QStringLiteral("S");
            line = values.join(QLatin1Char('|'));
        }
    }
    QCOMPARE(contentOf(*pg), expected);
    QCOMPARE(contentOf(*back), expected);
}

// Pairs each damaged file with a text that the refusal must contain, so that a file refused for
// some other reason does not pass.
void TestDatabaseDump::refusalStoresNothing_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("named");
    // Qt Test calls data functions after initTestCase, so the dump is already filled in here.
    const QByteArray dump = m_dump;
    // Each fault also in a file laid out as the dump writes it, which a restore reads apart.
    const auto addBoth = [](const char *name, const QByteArray &file, const QString &named) {
        QTest::newRow(name) << file << named;
        QTest::addRow("%s, as dumped", name)
            << asDumped(QJsonDocument::fromJson(file).object()) << named;
    };
    QTest::newRow("not json") << QByteArray("no soy una copia") << QStringLiteral("JSON");
    // The cut is at the very end, so the tables before it can be read without a fault. The refusal
    // must still leave none of their rows stored.
    QTest::newRow("cut short, as dumped")
        << asDumped(QJsonDocument::fromJson(dump).object()).chopped(40) << QStringLiteral("JSON");
    QTest::newRow("not ours") << QByteArray("{\"formato\":\"otro\"}") << QStringLiteral("copia");
    addBoth("newer format",
            edited(dump, [](QJsonObject &root) { root.insert(QStringLiteral("version"), 2); }),
            QStringLiteral("versión 2"));
    addBoth("other schema",
            edited(dump, [](QJsonObject &root) { root.insert(QStringLiteral("esquema"), 999); }),
            QStringLiteral("999"));
    addBoth("table missing",
            edited(dump,
                   [](QJsonObject &root) {
                       QJsonArray tables = root.value(QLatin1String("tablas")).toArray();
                       tables.removeFirst();
                       root.insert(QStringLiteral("tablas"), tables);
                   }),
            QStringLiteral("gn_gusua"));
    // Messages count rows from 1, so the row at index 1 is named as fila 2.
    addBoth("text in a number",
            edited(dump,
                   [](QJsonObject &root) {
                       editRows(root, QStringLiteral("gn_gusua"), [](QJsonArray &rows) {
                           QJsonArray row = rows.at(1).toArray();
                           row.replace(0, QStringLiteral("dos"));
                           rows.replace(1, row);
                       });
                   }),
            QStringLiteral("gn_gusua, fila 2"));
    // 70000 is a well-formed number that does not fit in 16 bits, so the refusal must come from
    // the limits of the column and not from the JSON.
    addBoth("number out of range",
            edited(dump,
                   [](QJsonObject &root) {
                       editRows(root, QStringLiteral("gn_gusua"), [](QJsonArray &rows) {
                           QJsonArray row = rows.at(1).toArray();
                           row.replace(0, 70000);
                           rows.replace(1, row);
                       });
                   }),
            QStringLiteral("gn_gusua, fila 2): valor no válido en la columna cod_gusu"));
    addBoth("text too long",
            edited(dump,
                   [](QJsonObject &root) {
                       editRows(root, QStringLiteral("gn_gmenu"), [](QJsonArray &rows) {
                           QJsonArray row = rows.at(0).toArray();
                           row.replace(2, QString(41, QLatin1Char('x')));
                           rows.replace(0, row);
                       });
                   }),
            QStringLiteral("gn_gmenu, fila 1"));
    // In UTF-8 these 41 characters take 82 bytes. Together with the names of 40 characters that
    // sameRowsInEveryLayout expects to be stored, this checks limits on text that is not ASCII.
    addBoth("wide text too long",
            edited(dump,
                   [](QJsonObject &root) {
                       editRows(root, QStringLiteral("gn_gmenu"), [](QJsonArray &rows) {
                           QJsonArray row = rows.at(0).toArray();
                           row.replace(2, QString(41, QChar(u'ñ')));
                           rows.replace(0, row);
                       });
                   }),
            QStringLiteral("gn_gmenu, fila 1"));
    // The copy goes in at index 1, directly after its original, so the repeated key is in fila 2.
    addBoth("key repeated next to itself",
            edited(dump,
                   [](QJsonObject &root) {
                       editRows(root, QStringLiteral("gn_gmenu"), [](QJsonArray &rows) {
                           rows.insert(1, rows.at(0));
                       });
                   }),
            QStringLiteral("gn_gmenu, fila 2): la clave"));
    // Here the copy goes to the end of the table. With other rows in between, comparing each row
    // with the one before it would not find the repeated key.
    addBoth("key repeated",
            edited(dump,
                   [](QJsonObject &root) {
                       editRows(root, QStringLiteral("gn_modul"), [](QJsonArray &rows) {
                           rows.append(rows.at(0));
                       });
                   }),
            QStringLiteral("gn_modul"));
    addBoth("null in a required column",
            edited(dump,
                   [](QJsonObject &root) {
                       editRows(root, QStringLiteral("gn_progr"), [](QJsonArray &rows) {
                           QJsonArray row = rows.at(0).toArray();
                           row.replace(0, QJsonValue::Null);
                           rows.replace(0, row);
                       });
                   }),
            QStringLiteral("cod_prog"));
    // The fault is in the last row, so the rows before it have been read without complaint when
    // the refusal comes. Its number depends on the demo data, so the expected text stops before
    // it.
    addBoth("row of the wrong width",
            edited(dump,
                   [](QJsonObject &root) {
                       editRows(root, QStringLiteral("gn_gmenu"), [](QJsonArray &rows) {
                           QJsonArray row = rows.last().toArray();
                           row.removeLast();
                           rows.replace(rows.size() - 1, row);
                       });
                   }),
            QStringLiteral("gn_gmenu, fila"));
}

void TestDatabaseDump::refusalStoresNothing()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, named);
    const std::unique_ptr<Storage> target
        = sqliteAt(QStringLiteral("rechazo%1.sqlite").arg(++m_databases));
    try {
        restoreDatabase(*target, file);
        // QFAIL records the failure and leaves the test, so a restore that went through is not
        // taken for a refusal.
        QFAIL("the restore was not refused");
    } catch (const rulfex::Exception &e) {
        QVERIFY2(e.message().contains(named), qPrintable(e.message()));
    }
    // The target has its tables but started without rows, so a single line here would be something
    // the refused restore left behind.
    QVERIFY(contentOf(*target).isEmpty());
}

void TestDatabaseDump::sameRowsInEveryLayout_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");
    // A group name that needs escapes and more than one byte per character.
    const QString name = QStringLiteral("Ñandú \"1\"\t\U0001F600");
    // Each call starts again from m_dump, so the name given for one layout does not carry over
    // into the next.
    const auto named = [this](const QString &groupName) {
        QJsonObject root = QJsonDocument::fromJson(m_dump).object();
        editRows(root, QStringLiteral("gn_gusua"), [&](QJsonArray &rows) {
            QJsonArray row = rows.at(0).toArray();
            row.replace(1, groupName);
            rows.replace(0, row);
        });
        return root;
    };
    QJsonObject root = named(name);
    const QByteArray dumped = asDumped(root);
    // A JSON escape holds four hexadecimal digits, so Ñ becomes one escape, while U+1F600 needs a
    // pair of surrogates: d83d and de00.
    QByteArray escaped = dumped;
    escaped.replace(QStringLiteral("Ñ").toUtf8(), "\\u00d1")
        .replace(QStringLiteral("\U0001F600").toUtf8(), "\\ud83d\\ude00");
    // A replacement that matched nothing would leave the text as it was, and the escaped row would
    // test the unescaped file a second time.
    QVERIFY(escaped.contains("\\u00d1") && escaped.contains("\\ud83d\\ude00"));
    QTest::newRow("as dumped") << dumped << name;
    QTest::newRow("as dumped, escaped") << escaped << name;
    QTest::newRow("keys by name") << QJsonDocument(root).toJson(QJsonDocument::Compact) << name;
    QTest::newRow("indented") << QJsonDocument(root).toJson(QJsonDocument::Indented) << name;
    QJsonObject reversed = root;
    for (const QJsonValue &table : root.value(QLatin1String("tablas")).toArray()) {
        // The loop walks the tables of root while the changes go to reversed, so it does not
        // modify what it is reading. Prepending turns rows 1, 2, 3 into 3, 2, 1.
        editRows(reversed,
                 table.toObject().value(QLatin1String("nombre")).toString(),
                 [](QJsonArray &rows) {
                     QJsonArray backwards;
                     for (const QJsonValue &row : std::as_const(rows))
                         backwards.prepend(row);
                     rows = backwards;
                 });
    }
    QTest::newRow("as dumped, rows out of key order") << asDumped(reversed) << name;
    // The column holds 40 characters: counted as characters, not as the bytes of the file.
    const QString widest(40, QChar(u'ñ'));
    QTest::newRow("as dumped, widest name") << asDumped(named(widest)) << widest;
    // Twenty of these characters make 40 UTF-16 units and 80 bytes in UTF-8. The restore has to
    // accept them, so the bytes of the file cannot be the measure.
    QString pairs;
    for (int i = 0; i < 20; ++i)
        pairs += QStringLiteral("\U0001F600");
    QTest::newRow("as dumped, widest name of pairs") << asDumped(named(pairs)) << pairs;
}

// However the file is laid out, a restore stores the same rows, texts decoded in full.
void TestDatabaseDump::sameRowsInEveryLayout()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    const std::unique_ptr<Storage> target
        = sqliteAt(QStringLiteral("forma%1.sqlite").arg(++m_databases));
    restoreDatabase(*target, file);
    QStringList expected = m_sourceContent;
    // The expression has to match the whole line, so this finds the first group in key order, the
    // same row that the data function renamed.
    const qsizetype group = expected.indexOf(QRegularExpression(QStringLiteral("gn_gusua:.*")));
    QVERIFY(group >= 0);
    // The prefix gn_gusua: is 9 characters long. Without it, position 1 is the group's name, which
    // is trimmed below because contentOf trims texts too.
    QStringList values = expected.at(group).mid(9).split(QLatin1Char('|'));
    values[1] = name.trimmed();
    expected[group] = QStringLiteral("gn_gusua:") + values.join(QLatin1Char('|'));
    QCOMPARE(contentOf(*target), expected);
}

// The rows are loaded before the indexes are built: the restored database has every index a new
// one has, with the same definition.
void TestDatabaseDump::restoredDatabaseHasItsIndexes()
{
    // SQLite lists the indexes it creates for keys here as well, with a null in sql, which becomes
    // an empty last part.
    const auto indexesOf = [](Storage &storage) {
        QStringList indexes;
        const rulfex::DataPacket rows = storage.query(QStringLiteral(
            "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' ORDER BY name"));
        for (const QVariantList &row : rows.rows)
            indexes.append(row.at(0).toString() + QLatin1Char('|') + row.at(1).toString()
                           + QLatin1Char('|') + row.at(2).toString());
        return indexes;
    };
    const std::unique_ptr<Storage> fresh = sqliteAt(QStringLiteral("indices-nueva.sqlite"));
    const std::unique_ptr<Storage> target = sqliteAt(QStringLiteral("indices.sqlite"));
    restoreDatabase(*target, m_dump);
    // Makes sure that a new database has at least this index, since two empty lists would also
    // compare as equal.
    QVERIFY(indexesOf(*fresh).contains(
        QRegularExpression(QStringLiteral("^gn_gmenu_nodo\\|gn_gmenu\\|CREATE INDEX.*"))));
    QCOMPARE(indexesOf(*target), indexesOf(*fresh));
    QCOMPARE(contentOf(*target), m_sourceContent);
}

void TestDatabaseDump::dumpWritesStoredValuesAsTyped_data()
{
    QTest::addColumn<QString>("assignment");
    QTest::addColumn<int>("column");
    QTest::addColumn<QJsonValue>("expected");
    QTest::newRow("timestamp as written")
        << QStringLiteral("act_hora = '2026-01-02T03:04:05.678'") << 3
        << QJsonValue(QStringLiteral("2026-01-02T03:04:05.678"));
    // Stored with a space and without milliseconds, it must be written with a T and .000, like a
    // timestamp that came as a typed value.
    QTest::newRow("timestamp in another form")
        << QStringLiteral("act_hora = '2026-01-02 03:04:05'") << 3
        << QJsonValue(QStringLiteral("2026-01-02T03:04:05.000"));
    QTest::newRow("null timestamp")
        << QStringLiteral("act_hora = NULL") << 3 << QJsonValue(QJsonValue::Null);
    QTest::newRow("text that needs escapes")
        << QStringLiteral("nom_gusu = 'a\"b' || char(10) || 'ñ'") << 1
        << QJsonValue(QStringLiteral("a\"b\nñ"));
    // The cast stores the bytes 41 ff 42 as text. The byte ff is not valid in UTF-8, so the dump
    // must hold the replacement character between A and B.
    QTest::newRow("text that is not UTF-8") << QStringLiteral("nom_gusu = CAST(x'41ff42' AS TEXT)")
                                            << 1 << QJsonValue(QStringLiteral("A\uFFFDB"));
    QTest::newRow("number in a text column")
        << QStringLiteral("nom_gusu = 123") << 1 << QJsonValue(QStringLiteral("123"));
    // SQLite can keep text in a number column. Read as a number, x gives 0, and the dump must hold
    // that number instead of the text.
    QTest::newRow("text in a number column")
        << QStringLiteral("cod_gusu = 'x'") << 0 << QJsonValue(0);
}

// Each value of a SQLite database is written as its column's type reads it, whatever form it
// was stored in: the file is the same as one written from typed values.
void TestDatabaseDump::dumpWritesStoredValuesAsTyped()
{
    QFETCH(QString, assignment);
    QFETCH(int, column);
    QFETCH(QJsonValue, expected);
    const std::unique_ptr<Storage> source
        = sqliteAt(QStringLiteral("valores%1.sqlite").arg(++m_databases));
    seedDemoData(*source);
    // Changes the group with the highest code, which is the last row in key order and so the one
    // read from the dump below. When the code itself becomes x it stays last, because SQLite sorts
    // text after numbers.
    source->execute(QStringLiteral("UPDATE gn_gusua SET %1 WHERE cod_gusu = (SELECT "
                                   "max(cod_gusu) FROM gn_gusua)")
                        .arg(assignment));
    const QJsonObject root = QJsonDocument::fromJson(dumpDatabase(*source, false)).object();
    for (const QJsonValue &table : root.value(QLatin1String("tablas")).toArray()) {
        if (table.toObject().value(QLatin1String("nombre")).toString() != u"gn_gusua")
            continue;
        const QJsonArray rows = table.toObject().value(QLatin1String("filas")).toArray();
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows.last().toArray().at(column), expected);
        // Leaving here means that the table was found and compared. A dump without it reaches the
        // failure below instead of passing unchecked.
        return;
    }
    QFAIL("the dump has no gn_gusua");
}

// Into SQLite as into PostgreSQL: the user whose hash stayed out is disabled, the others keep
// their state.
void TestDatabaseDump::usersWithoutHashesComeBackDisabled()
{
    // Each user as code, whether a hash is stored, and the disabled flag.
    const auto usersOf = [](Storage &storage) {
        // Asks whether a hash is stored and not for the hash itself, so the lists can be compared
        // when one side has lost it.
        QList<QStringList> users;
        for (const QVariantList &row :
             storage
                 .query(QStringLiteral("SELECT cod_usua, cla_usua IS NOT NULL, blo_usua "
                                       "FROM gn_usuar ORDER BY cod_usua"))
                 .rows)
            users.append({row.at(0).toString(), row.at(1).toString(), row.at(2).toString()});
        return users;
    };
    const std::unique_ptr<Storage> source
        = openStorage(m_dir.filePath(QStringLiteral("origen.sqlite")));
    QList<QStringList> expected = usersOf(*source);
    bool found = false;
    for (QStringList &user : expected) {
        if (user.at(0) != protectedUser)
            continue;
        // The source user must really have a hash; without one, this test would say nothing about
        // leaving it out.
        QCOMPARE(user.at(1), QStringLiteral("1"));
        // Only this user's entry changes. The others are expected as the source has them,
        // including any that were disabled already.
        user = QStringList {protectedUser, QStringLiteral("0"), QStringLiteral("S")};
        found = true;
    }
    QVERIFY(found);
    const std::unique_ptr<Storage> target
        = sqliteAt(QStringLiteral("sin-claves%1.sqlite").arg(++m_databases));
    const RestoreSummary summary = restoreDatabase(*target, dumpDatabase(*source, false));
    QCOMPARE(summary.usersDisabled, 1);
    QCOMPARE(usersOf(*target), expected);
}

void TestDatabaseDump::refusesADatabaseWithRows()
{
    const std::unique_ptr<Storage> target = sqliteAt(QStringLiteral("llena.sqlite"));
    restoreDatabase(*target, m_dump);
    // Taken after the first restore, so the last comparison shows that the refused one neither
    // added, changed nor removed rows.
    const QStringList before = contentOf(*target);
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception, restoreDatabase(*target, m_dump));
    QCOMPARE(contentOf(*target), before);
}

void TestDatabaseDump::dumpFileWithSecretsIsOwnerOnly_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<bool>("ownerOnly");
    QTest::newRow("with secrets") << QStringList {QStringLiteral("--with-secrets")} << true;
    QTest::newRow("without secrets") << QStringList {} << false;
}

void TestDatabaseDump::dumpFileWithSecretsIsOwnerOnly()
{
    QFETCH(QStringList, extra);
    QFETCH(bool, ownerOnly);
    const QString out = m_dir.filePath(QStringLiteral("copia%1.json").arg(++m_databases));
    QProcess process;
    process.start(QDir(qEnvironmentVariable("RULFEX_BINARY_DIR"))
                      .filePath(QStringLiteral("bin/rulfex-server")),
                  QStringList {QStringLiteral("dump"),
                               QStringLiteral("--db"),
                               m_dir.filePath(QStringLiteral("origen.sqlite")),
                               QStringLiteral("--out"),
                               out}
                      + extra);
    // Also false when the program could not be started, so the exit code below belongs to a run
    // that ended within a minute.
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::ReadOther
        | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    // With secrets, none of these bits may be set, as in mode 600. Without them at least one must
    // be, as in 644, so the test has to run under a umask that leaves group or others some access.
    QCOMPARE(bool(QFileInfo(out).permissions() & others), !ownerOnly);
}

QTEST_GUILESS_MAIN(TestDatabaseDump)
#include "tst_databasedump.moc"
