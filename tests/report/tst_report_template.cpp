// Templates and their bracket expressions: what loads, what is refused and how the refusal names
// the place.

#include "ReportTestSupport.h"
#include "tests/support/Refusal.h"

#include "platform/dataset/Exception.h"
#include "platform/report/ReportExpression.h"
#include "platform/report/ReportFonts.h"
#include "platform/report/TemplateLoader.h"

#include <QDate>
#include <QFontInfo>
#include <QTest>

using namespace rulfex::report;
using Kind = TextSegment::Kind;

namespace {

// A compact reading of compiled segments: "L:text", "F:ds.field", "V:name", "C:band", "P", "T",
// "D", "H" (time), "N" (line number), joined by " | ".
QString describe(const ReportText &text)
{
    // Each segment adds one part, so segment borders show in the result: NIT:
    // [QryGnEmpre."NIT_EMPR"] reads "L:NIT:  | F:QryGnEmpre.NIT_EMPR". The literal keeps its own
    // trailing blank before the blank of the separator. A text without segments joins to an empty
    // string.
    QStringList parts;
    for (const TextSegment &s : text.segments()) {
        // There is no default case, so a kind added to the enum needs its own letter here; until
        // then its segments would leave no trace in the description.
        switch (s.kind) {
        case Kind::Literal:
            parts << QStringLiteral("L:") + s.text;
            break;
        case Kind::Field:
            // The quotes of the source are not shown, so [Groups."code"] and [Groups.code] both
            // read F:Groups.code.
            parts << QStringLiteral("F:") + s.dataSet + u'.' + s.field;
            break;
        case Kind::Variable:
            parts << QStringLiteral("V:") + s.text;
            break;
        case Kind::Count:
            parts << QStringLiteral("C:") + s.text;
            break;
        case Kind::PageNumber:
            parts << QStringLiteral("P");
            break;
        case Kind::TotalPages:
            parts << QStringLiteral("T");
            break;
        case Kind::Date:
            parts << QStringLiteral("D");
            break;
        case Kind::Time:
            parts << QStringLiteral("H");
            break;
        case Kind::LineNumber:
            parts << QStringLiteral("N");
            break;
        }
    }
    return parts.join(QStringLiteral(" | "));
}

} // namespace

// Qt Test runs the private slots in the order declared and feeds each one from the slot of the
// same name ending in _data. Renaming one of a pair without the other leaves the test without its
// rows.
class TestReportTemplate : public QObject
{
    Q_OBJECT

private slots:
    void compilesBracketExpressions_data();
    void compilesBracketExpressions();
    void refusesBadExpressions_data();
    void refusesBadExpressions();
    void refusesBrokenTemplates_data();
    void refusesBrokenTemplates();
    void keepsNothingOfARefusedTemplate();
    void loadsTheListingLayout();
    void displaysValues_data();
    void displaysValues();
    void mapsWindowsFontsToLiberation_data();
    void mapsWindowsFontsToLiberation();
};

void TestReportTemplate::compilesBracketExpressions_data()
{
    // The column names and types must match the QFETCH lines of the test. Qt Test turns plain
    // literals in the rows into QString from UTF-8, so the accents here depend on this source
    // staying in UTF-8.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("segments");
    QTest::newRow("plain") << "MENU DE USUARIOS"
                           << "L:MENU DE USUARIOS";
    QTest::newRow("quoted field") << "NIT: [QryGnEmpre.\"NIT_EMPR\"]"
                                  << "L:NIT:  | F:QryGnEmpre.NIT_EMPR";
    // Quotes let a field name contain blanks.
    QTest::newRow("field with blanks") << "[Ds.\"nombre largo\"]"
                                       << "F:Ds.nombre largo";
    QTest::newRow("bare field") << "[Groups.code]"
                                << "F:Groups.code";
    // Text between two brackets stays a segment of its own even when it is only blanks: the three
    // blanks after "L:" are two from the source and one from the separator.
    QTest::newRow("two fields") << "[Groups.\"code\"]  [Groups.\"name\"]"
                                << "F:Groups.code | L:   | F:Groups.name";
    QTest::newRow("variable") << "Usuario: [gStCodUsua]"
                              << "L:Usuario:  | V:gStCodUsua";
    QTest::newRow("pages") << "Página: [PAGE#] de [TOTALPAGES#]"
                           << "L:Página:  | P | L: de  | T";
    QTest::newRow("date and time") << "[DATE] [TIME]"
                                   << "D | L:  | H";
    QTest::newRow("count") << "[COUNT(MasterData1)]"
                           << "C:MasterData1";
    // Blanks inside the brackets and around the band name are dropped, giving the same segment as
    // the row above.
    QTest::newRow("count with blanks") << "[ COUNT( MasterData1 ) ]"
                                       << "C:MasterData1";
    QTest::newRow("line number") << "[LINE#]."
                                 << "N | L:.";
    // A doubled opening bracket stands for one literal bracket, and the closing bracket that
    // follows it is plain text too. Both join the text around them in a single literal, "[nota] ".
    QTest::newRow("escaped bracket") << "[[nota] [gStNomProg]"
                                     << "L:[nota]  | V:gStNomProg";
    QTest::newRow("empty") << ""
                           << "";
}

void TestReportTemplate::compilesBracketExpressions()
{
    QFETCH(QString, source);
    QFETCH(QString, segments);
    // The second argument is the place that a refusal would name; these sources all compile, so it
    // does not show in the results.
    const ReportText text = ReportText::compile(source, QStringLiteral("Page1.Band.Memo"));
    QCOMPARE(describe(text), segments);
    // The source must come back untouched, with the quotes, blanks and doubled brackets that the
    // segments no longer show.
    QCOMPARE(text.source(), source);
    // The expected flag is worked out from the row itself: of these rows only "pages" contains
    // TOTALPAGES#, so the others also check that the flag stays false.
    QCOMPARE(text.usesTotalPages(), source.contains(QStringLiteral("TOTALPAGES#")));
}

void TestReportTemplate::refusesBadExpressions_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("unclosed") << "Total: [COUNT(MasterData1)";
    QTest::newRow("nested") << "[Groups.[code]]";
    QTest::newRow("empty brackets") << "Nada: []";
    QTest::newRow("empty count") << "[COUNT()]";
    QTest::newRow("unclosed quote") << "[Groups.\"code]";
    // COUNT is the call the compiling rows accept; another function name has to be refused rather
    // than taken for a variable.
    QTest::newRow("call") << "[FormatFloat(x)]";
}

void TestReportTemplate::refusesBadExpressions()
{
    QFETCH(QString, source);
    // refusalOf gives the message of the refusal and an empty string when nothing was refused, so
    // a source that compiles by mistake fails at the prefix check below.
    const QString message = refusalOf(
        [&] { ReportText::compile(source, QStringLiteral("Page1.MasterData1.Memo12")); });
    QVERIFY2(message.startsWith(QStringLiteral("Page1.MasterData1.Memo12: ")), qPrintable(message));
    // The message has to quote the whole expression, or at least the empty pair of brackets, which
    // is enough for "Nada: []".
    QVERIFY2(message.contains(source) || message.contains(QStringLiteral("[]")),
             qPrintable(message));
}

void TestReportTemplate::refusesBrokenTemplates_data()
{
    QTest::addColumn<QString>("file");
    // Each fragment must appear somewhere in the message; the rest of the wording is free to
    // change. The first one usually tells the place, as file, page, band or object, and the others
    // the reason.
    QTest::addColumn<QStringList>("fragments");
    QTest::newRow("syntax") << "syntax_error.json"
                            << QStringList {"syntax_error.json", "línea 7, columna 33", "«,»"};
    // Only the line is fixed for a file that ends too early, not the column.
    QTest::newRow("cut short") << "unterminated.json"
                               << QStringList {"unterminated.json", "línea 7"};
    QTest::newRow("unknown property")
        << "unknown_property.json" << QStringList {"Page1.MasterData1", "«heigth» no existe"};
    QTest::newRow("unknown band type")
        << "unknown_band_type.json" << QStringList {"Page1.GroupHeader1", "groupHeader"};
    QTest::newRow("unknown count band")
        << "unknown_count_band.json" << QStringList {"Page1.ReportSummary1.Total", "«MasterData9»"};
    // Unlike the row above, where the counted band is unknown, this one is refused for the kind of
    // band it counts.
    QTest::newRow("count of a non-data band")
        << "count_of_header.json" << QStringList {"Page1.MasterData1.Total", "«PageHeader1»"};
    QTest::newRow("unknown master")
        << "unknown_master.json" << QStringList {"Page1.DetailData1", "«MasterData7»"};
    QTest::newRow("detail without master")
        << "detail_first.json" << QStringList {"Page1.DetailData1", "banda maestra"};
    QTest::newRow("undeclared variable")
        << "undeclared_variable.json"
        << QStringList {"Page1.PageFooter1.FooterUser", "«gStCodUsua»"};
    QTest::newRow("unclosed bracket")
        << "unclosed_bracket.json" << QStringList {"Page1.MasterData1.GroupText", "corchete"};
    QTest::newRow("duplicate band")
        << "duplicate_band.json" << QStringList {"Page1.MasterData1", "otra banda"};
    QTest::newRow("missing position")
        << "missing_position.json" << QStringList {"Page1.MasterData1.Memo1", "«left»"};
    QTest::newRow("bands too tall")
        << "bands_too_tall.json" << QStringList {"Page1", "no dejan espacio"};
    QTest::newRow("missing picture")
        << "missing_picture.json" << QStringList {"Page1.PageHeader1.Picture1", "no-such-logo.png"};
    QTest::newRow("no pages") << "no_pages.json" << QStringList {"no_pages.json", "páginas"};
    // Besides the place and the refused value, the message must mention "center".
    QTest::newRow("bad alignment")
        << "bad_alignment.json" << QStringList {"Page1.ColumnHeader1.Memo7", "«middle»", "center"};
    QTest::newRow("missing file") << "does_not_exist.json"
                                  << QStringList {"does_not_exist.json", "No se puede abrir"};
}

void TestReportTemplate::refusesBrokenTemplates()
{
    QFETCH(QString, file);
    QFETCH(QStringList, fragments);
    // The loaded template is thrown away, since only the refusal matters here.
    const QString message = refusalOf([&] {
        TemplateLoader::loadFile(reporttest::fixturePath(QStringLiteral("refused/") + file));
    });
    // Checked before the fragments so that an accepted template is reported as such and not as a
    // missing fragment.
    QVERIFY2(!message.isEmpty(), "the template was accepted");
    // The first missing fragment ends the test for this row, and the failure shows the full
    // message next to the fragment it lacks.
    for (const QString &fragment : fragments)
        QVERIFY2(message.contains(fragment),
                 qPrintable(message + QStringLiteral(" ≠ ") + fragment));
}

void TestReportTemplate::keepsNothingOfARefusedTemplate()
{
    // One Report takes both loads: the good template first, then the broken one, which must leave
    // the first in place.
    Report report;
    report.LoadFromFile(reporttest::fixturePath(QStringLiteral("listing.json")));
    const QString message = refusalOf([&] {
        report.LoadFromFile(reporttest::fixturePath(QStringLiteral("refused/syntax_error.json")));
    });
    QVERIFY(!message.isEmpty());
    // A load that cleared or half replaced the template before failing would lose this name.
    QCOMPARE(report.reportTemplate().name, QStringLiteral("GroupListing"));
}

void TestReportTemplate::loadsTheListingLayout()
{
    const ReportTemplate tpl
        = TemplateLoader::loadFile(reporttest::fixturePath(QStringLiteral("listing.json")));
    // Checked first because front() needs at least one page.
    QCOMPARE(tpl.pages.size(), std::size_t(1));
    const ReportPage &page = tpl.pages.front();
    QCOMPARE(page.size(), QSizeF(215.9, 279.4));
    QCOMPARE(page.marginLeft, 10.0);
    // The width of 215.9 less the left margin of 10 and another 10 on the right leaves 195.9.
    // QCOMPARE compares doubles with a small tolerance, so the rounding of the subtraction does no
    // harm.
    QCOMPARE(page.printableWidth(), 195.9);
    // Type, name and height go into one string per band, so a single comparison covers them
    // together with the order of the bands.
    QStringList order;
    for (const ReportBand &band : page.bands)
        order << bandTypeName(band.type) + u':' + band.name + u':' + QString::number(band.height);
    QCOMPARE(order,
             QStringList({"pageHeader:PageHeader1:25",
                          "columnHeader:ColumnHeader1:11",
                          "masterData:MasterData1:6",
                          "detailData:DetailData1:5",
                          "reportSummary:ReportSummary1:10",
                          "pageFooter:PageFooter1:4"}));
    // band() gives a pointer that is used here without a null check; the comparison above has
    // already shown that the names asked for below are on the page.
    const ReportBand *header = page.band(QStringLiteral("PageHeader1"));
    QVERIFY(header->stretch);
    // Objects are reached by their position in the band, so adding or moving one in listing.json
    // shifts the indexes used below.
    const ReportObject &name = header->objects.at(1);
    QCOMPARE(name.rect, QRectF(40, 3, 120, 5));
    QCOMPARE(name.stretchMode, StretchMode::MaxHeight);
    // The extra parentheses keep the commas inside the braces from being read as separators
    // between the macro's arguments.
    QCOMPARE(name.font, (FontDescription {QStringLiteral("Arial"), 10, true}));
    QCOMPARE(header->objects.at(2).shiftMode, ShiftMode::WhenOverlapped);
    QCOMPARE(header->objects.at(5).verticalAlignment, VerticalAlignment::Center);
    QCOMPARE(page.band(QStringLiteral("DetailData1"))->master, QStringLiteral("MasterData1"));
    QCOMPARE(page.band(QStringLiteral("PageFooter1"))->objects.at(3).font.italic, true);
    QCOMPARE(page.band(QStringLiteral("ColumnHeader1"))->objects.at(0).lineWidth, 1.5);
    QCOMPARE(tpl.variables.size(), std::size_t(4));
    // The leading blank belongs to the category name and must survive loading.
    QCOMPARE(tpl.variables.front().category, QStringLiteral(" Globales"));
    // A variable that is declared without a value stays null until somebody sets it.
    QVERIFY(tpl.variables.front().value.isNull());
}

void TestReportTemplate::displaysValues_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("null") << QVariant() << "";
    // This variant has the type QString but holds no value, a different case from the untyped one
    // above; both must show as nothing.
    QTest::newRow("null string") << QVariant(QMetaType::fromType<QString>()) << "";
    // A whole number held as a double must show all its digits, with no decimals and no exponent.
    // Qt's default number format has six significant digits and would give 9.00123e+08.
    QTest::newRow("whole double") << QVariant(900123456.0) << "900123456";
    QTest::newRow("fraction") << QVariant(1.25) << "1.25";
    QTest::newRow("small integer") << QVariant(7) << "7";
    // The trailing blank is part of the value and is not trimmed.
    QTest::newRow("text") << QVariant(QStringLiteral("Compras ")) << "Compras ";
    // The expected text comes from the default locale at run time, so the row holds whatever the
    // language settings of the machine are.
    QTest::newRow("date") << QVariant(QDate(2024, 3, 5))
                          << QLocale().toString(QDate(2024, 3, 5), QLocale::ShortFormat);
}

void TestReportTemplate::displaysValues()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    QCOMPARE(displayText(value), text);
}

void TestReportTemplate::mapsWindowsFontsToLiberation_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("resolved");
    QTest::newRow("Arial") << "Arial"
                           << "Liberation Sans";
    // The family is looked up without regard to upper or lower case.
    QTest::newRow("any case") << "times new roman"
                              << "Liberation Serif";
    QTest::newRow("Courier New") << "Courier New"
                                 << "Liberation Mono";
    // A family without a replacement keeps its name. The second check of the test also needs this
    // font to be installed.
    QTest::newRow("other family") << "DejaVu Sans"
                                  << "DejaVu Sans";
}

void TestReportTemplate::mapsWindowsFontsToLiberation()
{
    QFETCH(QString, family);
    QFETCH(QString, resolved);
    // The mapping is checked by name first, so a failure here points to the table and a failure in
    // the next check to the fonts installed.
    QCOMPARE(ReportFonts::resolvedFamily(family), resolved);
    // The face really used on this machine, not only the name asked for.
    QCOMPARE(QFontInfo(ReportFonts::toQFont(FontDescription {family, 10})).family(), resolved);
}

// QTEST_MAIN also creates the application object that font lookups need. The moc file is included
// below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestReportTemplate)
#include "tst_report_template.moc"
