// The proposal of node codes on rows held in memory: no widgets, no server, no loaded module.

#include "menu/CodeAllocation.h"
#include "menu/MenuCodeQueries.h"
#include "platform/dataset/Exception.h"

#include <QTest>

#include <algorithm>

using rulfex::MenuCodeQueries;

namespace {

struct Row
{
    int group;
    QString code;
    QString parent; // cod_nodo
};

// One group's menu rows, answering as the server would, and keeping the codes it was asked about.
class RowQueries : public MenuCodeQueries
{
public:
    // Matches the group that addChildren writes to; a test resets it to stand for having no
    // current group.
    std::optional<int> group = 1;
    QList<Row> rows;
    // Each hasNode call is logged in order, so a test can check which codes were tried as well as
    // the one that was proposed.
    QStringList probes;
    int greatestAsked = 0;

    std::optional<int> currentGroup() override { return group; }

    // Counts direct children only: the parent code is compared whole, so a grandchild is not
    // included.
    std::optional<qint64> countChildren(int g, const QString &parent) override
    {
        return qint64(std::count_if(rows.cbegin(), rows.cend(), [&](const Row &row) {
            return row.group == g && row.parent == parent;
        }));
    }

    // The greatest is taken in text order, not by number: 005999 beats 0051000 because 9 sorts
    // after 1 in the fourth place. No children gives an empty optional.
    std::optional<QString> greatestChild(int g, const QString &parent) override
    {
        ++greatestAsked;
        std::optional<QString> greatest;
        for (const Row &row : std::as_const(rows)) {
            if (row.group == g && row.parent == parent && (!greatest || row.code > *greatest))
                greatest = row.code;
        }
        return greatest;
    }

    // Searches the whole group by code whatever the parent, since a code may be used only once
    // there.
    bool hasNode(qint16 g, const QString &code) override
    {
        probes.append(code);
        return std::any_of(rows.cbegin(), rows.cend(), [&](const Row &row) {
            return row.group == g && row.code == code;
        });
    }

    void addChildren(const QString &parent, const QStringList &segments)
    {
        // Codes of areas have no prefix, so "0" adds nothing: segment 004 stays 004 there but
        // becomes 002004 under 002.
        for (const QString &segment : segments)
            rows.append({1, parent == QLatin1String("0") ? segment : parent + segment, parent});
    }
};

// Three digits is the least width, and a last below first gives an empty list.
QStringList segmentsFrom(int first, int last)
{
    QStringList segments;
    for (int n = first; n <= last; ++n)
        segments.append(QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')));
    return segments;
}

} // namespace

class TstCodeAllocation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void workedExamples_data();
    void workedExamples();
    void otherGroupsDoNotCount();
    void refusals_data();
    void refusals();
    void greatestCodeThatIsNoNumber();
};

void TstCodeAllocation::workedExamples_data()
{
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QStringList>("segments"); // the parent's existing children
    QTest::addColumn<QStringList>("probes");
    QTest::addColumn<QString>("proposal");
    QTest::addColumn<bool>("fallback");

    QTest::newRow("areas, next free")
        << "0" << QStringList {"001", "002", "003"} << QStringList {"004"} << "004" << false;
    // Three children make 004 the first try; it is taken, so 005 follows. The count decides where
    // the search starts, not the greatest code.
    QTest::newRow("areas, past a taken one")
        << "0" << QStringList {"001", "002", "004"} << QStringList {"004", "005"} << "005" << false;
    QTest::newRow("submenu, next free")
        << "002" << QStringList {"001", "002"} << QStringList {"002003"} << "002003" << false;
    // Two children lead to 003, which is taken, and then to 004; the gap at 002 is not filled.
    QTest::newRow("submenu, past a taken one")
        << "002" << QStringList {"001", "003"} << QStringList {"002003", "002004"} << "002004"
        << false;
    QTest::newRow("no children yet")
        << "002001" << QStringList {} << QStringList {"002001001"} << "002001001" << false;
    // 999 children plus one is 1000, so the segment grows to four digits.
    QTest::newRow("the thousandth child")
        << "005" << segmentsFrom(1, 999) << QStringList {"0051000"} << "0051000" << false;
    // Segments 2 to 999 are 998 children, and 1000 makes 999, so the first try is 0051000, which
    // is taken. The greatest code in text order is 005999; as a number plus one it is 6000, which
    // after the parent 005 gives 0056000.
    QTest::newRow("segment 1000 taken at a count of 999: past the greatest")
        << "005" << (segmentsFrom(2, 999) << QStringLiteral("1000")) << QStringList {"0051000"}
        << "0056000" << true;
}

void TstCodeAllocation::workedExamples()
{
    QFETCH(QString, parent);
    QFETCH(QStringList, segments);
    QFETCH(QStringList, probes);
    QFETCH(QString, proposal);
    QFETCH(bool, fallback);

    RowQueries queries;
    queries.addChildren(parent, segments);
    QCOMPARE(rulfex::proposeNodeCode(queries, parent), proposal);
    QCOMPARE(queries.probes, probes);
    // The greatest child is asked for once in the fallback and not at all otherwise.
    QCOMPARE(queries.greatestAsked, fallback ? 1 : 0);
}

void TstCodeAllocation::otherGroupsDoNotCount()
{
    RowQueries queries;
    queries.rows = {{2, QStringLiteral("001"), QStringLiteral("0")},
                    {2, QStringLiteral("002"), QStringLiteral("0")},
                    {1, QStringLiteral("001"), QStringLiteral("0")}};
    // Group 1 has one area, so 002 is proposed although group 2 already uses that code.
    QCOMPARE(rulfex::proposeNodeCode(queries, QStringLiteral("0")), QStringLiteral("002"));
    queries.group = 2;
    // The same rows seen from group 2, which has two areas, give 003.
    QCOMPARE(rulfex::proposeNodeCode(queries, QStringLiteral("0")), QStringLiteral("003"));
}

void TstCodeAllocation::refusals_data()
{
    QTest::addColumn<bool>("hasGroup");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("no current group") << false << "002"
                                      << "Grupo de Usuarios No Válido";
    // Both inputs are wrong here, which fixes the order of the two checks.
    QTest::newRow("no group comes before an empty parent") << false << ""
                                                           << "Grupo de Usuarios No Válido";
    QTest::newRow("empty parent") << true << ""
                                  << "Código de Nodo No Válido";
}

void TstCodeAllocation::refusals()
{
    QFETCH(bool, hasGroup);
    QFETCH(QString, parent);
    QFETCH(QString, refusal);

    RowQueries queries;
    if (!hasGroup)
        queries.group.reset();
    try {
        rulfex::proposeNodeCode(queries, parent);
        QFAIL("a code was proposed");
    } catch (const rulfex::Exception &error) {
        QCOMPARE(error.message(), refusal);
    }
    // The refusal comes before any code is looked up.
    QVERIFY(queries.probes.isEmpty());

    // This part does not depend on the data row: an empty code is refused by nodeExists itself,
    // with its own message.
    try {
        rulfex::nodeExists(queries, 1, QString());
        QFAIL("an empty code was looked up");
    } catch (const rulfex::Exception &error) {
        QCOMPARE(error.message(), QStringLiteral("Nodo No Válido"));
    }
}

void TstCodeAllocation::greatestCodeThatIsNoNumber()
{
    RowQueries queries;
    queries.addChildren(QStringLiteral("005"), segmentsFrom(2, 999) << QStringLiteral("1000"));
    // Letters sort after digits, so 005ABC becomes the greatest child. The first try, 0051000, is
    // taken, and the fallback then meets a code it cannot read as a number.
    queries.rows.append({1, QStringLiteral("005ABC"), QStringLiteral("005")});
    queries.rows.removeAt(0); // still 999 children
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception,
                             rulfex::proposeNodeCode(queries, QStringLiteral("005")));
}

QTEST_GUILESS_MAIN(TstCodeAllocation)
#include "tst_codeallocation.moc"
