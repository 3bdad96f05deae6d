// Lines drawn again through the renderer's shaping cache must come out exactly as the painter's
// own drawText puts them: on a bitmap (every pixel) and in a PDF (each word's box as poppler
// reads it back), for the first appearance of a line and for those that reuse its glyphs.

#include "ReportTestSupport.h"

#include "platform/report/ShapedTextCache.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using rulfex::report::ShapedTextCache;

namespace {

constexpr int kDrawings = 3; // the first draws as the painter does, the others reuse the glyphs

QFont reportFont(const QString &family, double points, bool bold)
{
    QFont font(family);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Draws `line` kDrawings times, one under the other, either through the cache or straight.
void drawRepeated(QPainter &painter, const QFont &font, const QString &line, bool cached)
{
    ShapedTextCache cache;
    cache.reset(1);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const double step = painter.device()->logicalDpiY() / 4.0;
    for (int i = 0; i < kDrawings; ++i) {
        // Baselines off the pixel grid, as report positions in mm are.
        const QPointF baseline(37.3 + i * 0.37, (i + 1) * step + 0.61);
        if (cached)
            cache.draw(painter, 0, baseline, line);
        else
            painter.drawText(baseline, line);
    }
}

QImage paintedImage(const QFont &font, const QString &line, bool cached)
{
    QImage image(1400, 600, QImage::Format_RGB32);
    image.setDotsPerMeterX(qRound(300 / 0.0254));
    image.setDotsPerMeterY(qRound(300 / 0.0254));
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawRepeated(painter, font, line, cached);
    return image;
}

QString writtenPdf(const QString &path, const QFont &font, const QString &line, bool cached)
{
    QPdfWriter writer(path);
    writer.setResolution(1200);
    QPainter painter(&writer);
    drawRepeated(painter, font, line, cached);
    painter.end();
    return path;
}

} // namespace

class TestReportShaping : public QObject
{
    Q_OBJECT

private slots:
    void repeatedLinesDrawAsThePainterDoes_data();
    void repeatedLinesDrawAsThePainterDoes();
};

void TestReportShaping::repeatedLinesDrawAsThePainterDoes_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("line");
    const QFont arial = reportFont(QStringLiteral("Arial"), 8, false);
    const QFont bold = reportFont(QStringLiteral("Arial"), 8, true);
    const QFont times = reportFont(QStringLiteral("Times New Roman"), 11, true);
    QTest::newRow("code") << arial << QStringLiteral("001002");
    QTest::newRow("kerned pairs") << bold << QStringLiteral("AVATAR To WAY Ty");
    QTest::newRow("accents") << arial << QStringLiteral("Número de Registros de Detalle: ñandú");
    QTest::newRow("serif caption") << times << QStringLiteral("COMPAÑIA DE PRUEBAS S.A.");
    QTest::newRow("inner blanks") << arial << QStringLiteral("Descripcion Informe    x");
    QTest::newRow("leading blanks") << arial << QStringLiteral("   sangría");
    QTest::newRow("trailing blanks") << arial << QStringLiteral("Programa   ");
    QTest::newRow("tab") << arial << QStringLiteral("antes\tdespués");
    QTest::newRow("right to left") << arial << QStringLiteral("abc שלום 12");
    QTest::newRow("outside the font") << arial << QStringLiteral("grupo ✓ 漢字");
}

void TestReportShaping::repeatedLinesDrawAsThePainterDoes()
{
    QFETCH(QFont, font);
    QFETCH(QString, line);

    const QImage straight = paintedImage(font, line, false);
    QVERIFY(straight != QImage(straight.size(), straight.format())); // something was drawn
    QCOMPARE(paintedImage(font, line, true), straight);

    QTemporaryDir dir;
    const auto words = [&](const QString &name, bool cached) {
        std::vector<reporttest::PdfWord> read
            = reporttest::pdfWords(writtenPdf(dir.filePath(name), font, line, cached));
        QStringList described;
        for (const reporttest::PdfWord &word : read)
            described << QStringLiteral("%1 %2,%3 %4x%5")
                             .arg(word.text)
                             .arg(word.box.x(), 0, 'f', 3)
                             .arg(word.box.y(), 0, 'f', 3)
                             .arg(word.box.width(), 0, 'f', 3)
                             .arg(word.box.height(), 0, 'f', 3);
        return described;
    };
    const QStringList expected = words(QStringLiteral("directo.pdf"), false);
    QVERIFY(!expected.isEmpty());
    QCOMPARE(words(QStringLiteral("con-cache.pdf"), true), expected);
}

QTEST_MAIN(TestReportShaping)
#include "tst_report_shaping.moc"
