// The hand-written timestamp text must be exactly what Qt's formatter writes and parser reads for
// the same format, for the times the server stores and for those it hands back to Qt.

#include "server/TimestampText.h"

#include <QtTest>

using namespace rulfex::server;

namespace {

// Compares timestampText() and timestampFromText() with QDateTime's own toString() and
// fromString() under this one pattern. The expected values are computed by Qt during the run, so
// the rows hold only inputs. QtTest runs each slot once for every row made by the slot of the same
// name ending in _data.
const QString format = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

} // namespace

class TstTimestampText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writtenAsQtWrites_data();
    void writtenAsQtWrites();
    void readAsQtReads_data();
    void readAsQtReads();
};

void TstTimestampText::writtenAsQtWrites_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::newRow("milliseconds") << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999));
    QTest::newRow("whole second") << QDateTime(QDate(2031, 7, 1), QTime(8, 5, 3));
    QTest::newRow("first year") << QDateTime(QDate(1, 1, 1), QTime(0, 0));
    QTest::newRow("last year") << QDateTime(QDate(9999, 12, 31), QTime(12, 0, 0, 7));
    // Year 10000 needs five digits where the pattern has four places for the year; whatever Qt
    // writes is the expected text.
    QTest::newRow("past the last year") << QDateTime(QDate(10000, 1, 1), QTime(0, 0));
    // The pattern has no zone field, so the text alone cannot tell this time from a local one.
    QTest::newRow("utc") << QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::UTC);
}

void TstTimestampText::writtenAsQtWrites()
{
    QFETCH(QDateTime, time);
    QCOMPARE(timestampText(time), time.toString(format));
}

void TstTimestampText::readAsQtReads_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("milliseconds") << QStringLiteral("2024-02-29T23:59:59.999");
    QTest::newRow("first year") << QStringLiteral("0001-01-01T00:00:00.000");
    // 2023 is not a leap year, unlike the 2024 of the first row.
    QTest::newRow("no such day") << QStringLiteral("2023-02-29T10:00:00.000");
    QTest::newRow("no such hour") << QStringLiteral("2024-01-01T24:00:00.000");
    QTest::newRow("letters") << QStringLiteral("2024-0a-01T10:00:00.000");
    QTest::newRow("no milliseconds") << QStringLiteral("2024-01-01T10:00:00");
    QTest::newRow("empty") << QString();
}

void TstTimestampText::readAsQtReads()
{
    QFETCH(QString, text);
    const QDateTime expected = QDateTime::fromString(text, format);
    const QDateTime read = timestampFromText(text);
    QCOMPARE(read.isValid(), expected.isValid());
    if (expected.isValid()) {
        QCOMPARE(read, expected);
        // Equality of QDateTime compares instants, so a UTC and a local time could pass as equal
        // where the local zone is UTC.
        QCOMPARE(read.timeSpec(), expected.timeSpec());
    }
}

QTEST_GUILESS_MAIN(TstTimestampText)
#include "tst_timestamptext.moc"
