/*
 * Runs external PDF tools and LibreOffice for report tests, turns their output into words, page
 * texts and fields, and supplies sample data for a report to print. The readers and the RTF
 * conversion go through one process runner, so a tool that fails to start or times out reaches
 * them as empty output or an exit code of -1. The sample data works by callback: once attached, a
 * master-row change on the groups refills the nodes, and the reloads and requested variable names
 * are logged for tests to inspect.
 */
#include "ReportTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace reporttest {

namespace {

// A PDF point is 1/72 inch and an inch is 25.4 mm, so 72 points become 25.4 mm.
constexpr double kMmPerPoint = 25.4 / 72.0;

} // namespace

QString fixturePath(const QString &name)
{
    return qEnvironmentVariable("RULFEX_SOURCE_DIR") + QStringLiteral("/tests/report/fixtures/")
        + name;
}

// A tool that never starts leaves started false; one that times out leaves started true with
// exitCode still -1 and both outputs empty.
ToolResult runTool(const QString &program, const QStringList &arguments, int timeoutMs)
{
    ToolResult result;
    QProcess process;
    process.start(program, arguments);
    result.started = process.waitForStarted(30000);
    if (!result.started)
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits for the killed process to end before the QProcess is destroyed.
        process.waitForFinished();
        return result;
    }
    // exitCode() is meaningful only after a normal exit, so a crash is reported as -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

std::vector<PdfWord> pdfWords(const QString &pdfPath)
{
    const ToolResult r = runTool(QStringLiteral("pdftotext"),
                                 {QStringLiteral("-bbox"), pdfPath, QStringLiteral("-")});
    std::vector<PdfWord> words;
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">)re"
        R"re(([^<]*)</word>)re"));
    // Each page tag increments this before its words are read, so the first page is 0.
    int page = -1;
    for (const QString &line : QString::fromUtf8(r.out).split(u'\n')) {
        if (line.contains(QStringLiteral("<page ")))
            ++page;
        const QRegularExpressionMatch m = word.match(line);
        if (!m.hasMatch())
            continue;
        PdfWord w;
        w.page = page;
        w.box = QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()) * kMmPerPoint,
                       QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()) * kMmPerPoint);
        w.text = m.captured(5)
                     .replace(QStringLiteral("&amp;"), QStringLiteral("&"))
                     .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                     .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                     .replace(QStringLiteral("&quot;"), QStringLiteral("\""));
        words.push_back(w);
    }
    return words;
}

std::vector<PdfWord> wordsOnPage(const std::vector<PdfWord> &words, int page)
{
    std::vector<PdfWord> result;
    for (const PdfWord &w : words) {
        if (w.page == page)
            result.push_back(w);
    }
    return result;
}

// A negative page searches all pages. The pointer refers into the caller's vector, so it is valid
// only while that vector lives unmodified.
const PdfWord *findWord(const std::vector<PdfWord> &words, const QString &text, int page)
{
    for (const PdfWord &w : words) {
        if (w.text == text && (page < 0 || w.page == page))
            return &w;
    }
    return nullptr;
}

QStringList pdfPageTexts(const QString &pdfPath)
{
    const ToolResult r = runTool(QStringLiteral("pdftotext"),
                                 {QStringLiteral("-layout"), pdfPath, QStringLiteral("-")});
    QStringList pages = QString::fromUtf8(r.out).split(u'\f');
    // pdftotext ends each page with a form feed, so "A\fB\f" splits into three pieces and the last
    // is dropped. Only one piece goes, which keeps a blank final page, and empty output gives an
    // empty list.
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

QString pdfInfo(const QString &pdfPath, const QString &field)
{
    const ToolResult r = runTool(QStringLiteral("pdfinfo"), {pdfPath});
    for (const QString &line : QString::fromUtf8(r.out).split(u'\n')) {
        // The colon makes the match exact: asking for "Page" does not pick up "Pages: 3".
        if (line.startsWith(field + u':'))
            return line.mid(field.size() + 1).trimmed();
    }
    return {};
}

QString rtfToPdf(const QString &rtfPath, const QString &outDir)
{
    // A profile inside outDir keeps the conversion apart from the user's own LibreOffice profile
    // and any instance running on it.
    const QString profile = QDir(outDir).absoluteFilePath(QStringLiteral("lo-profile"));
    const ToolResult r = runTool(QStringLiteral("soffice"),
                                 {QStringLiteral("-env:UserInstallation=file://") + profile,
                                  QStringLiteral("--headless"),
                                  QStringLiteral("--convert-to"),
                                  QStringLiteral("pdf"),
                                  QStringLiteral("--outdir"),
                                  outDir,
                                  rtfPath});
    // LibreOffice names its output after the input without the last suffix: "a.b.rtf" gives
    // "a.b.pdf".
    const QString pdf = QDir(outDir).absoluteFilePath(QFileInfo(rtfPath).completeBaseName()
                                                      + QStringLiteral(".pdf"));
    return r.exitCode == 0 && QFileInfo::exists(pdf) ? pdf : QString();
}

ListingData::ListingData(std::vector<int> nodesPerGroup, QString companyName)
    : company(QStringLiteral("Company"),
              {QStringLiteral("name"), QStringLiteral("nit"), QStringLiteral("logo")})
    , groups(QStringLiteral("Groups"), {QStringLiteral("code"), QStringLiteral("name")})
    , nodes(QStringLiteral("Nodes"),
            {QStringLiteral("code"),
             QStringLiteral("name"),
             QStringLiteral("parent"),
             QStringLiteral("program")})
    , m_nodesPerGroup(std::move(nodesPerGroup))
{
    QImage logo(80, 50, QImage::Format_RGB32);
    logo.fill(QColor(30, 90, 160));
    company.appendRow({companyName, 900123456.0, logo});
    // Reads the member because the parameter has already been moved from. Codes start at 1, and
    // nodes stays empty until a group is loaded.
    for (int g = 1; g <= int(m_nodesPerGroup.size()); ++g)
        groups.appendRow({g, QStringLiteral("Grupo %1").arg(g)});
}

// Pads both numbers to three digits, so group 2, node 1 gives "002001".
QString ListingData::nodeCode(int group, int node)
{
    return QStringLiteral("%1%2").arg(group, 3, 10, QChar(u'0')).arg(node, 3, 10, QChar(u'0'));
}

void ListingData::loadNodes()
{
    nodes.clear();
    const int group = groups.value(QStringLiteral("code")).toInt();
    reloads << QString::number(group);
    // Group codes are 1-based and the vector is 0-based; at() throws for a code outside it. Every
    // third node gets a null program, so nodes 3 and 6 have none.
    for (int i = 1; i <= m_nodesPerGroup.at(group - 1); ++i)
        nodes.appendRow({nodeCode(group, i),
                         QStringLiteral("Nodo %1 del grupo %2").arg(i).arg(group),
                         QStringLiteral("%1").arg(group, 3, 10, QChar(u'0')),
                         i % 3 ? QVariant(QStringLiteral("PRG%1").arg(i)) : QVariant()});
}

// The report receives pointers to the data sets and handlers that capture this, so this object
// must stay alive and in place while the report uses them.
void ListingData::attach(rulfex::report::Report &report)
{
    report.addDataSet(&company);
    report.addDataSet(&groups);
    report.addDataSet(&nodes);
    report.setMasterRowChangedHandler([this](const QString &dataSet) {
        if (dataSet == groups.name())
            loadNodes();
    });
    report.setGetValueHandler([this](const QString &name, QVariant &value) {
        askedVariables << name;
        // user is read at each request, so a change made after attaching still takes effect. Names
        // not matched here leave value untouched.
        if (name == u"gStCodUsua")
            value = user;
        else if (name == u"gStNomProg")
            value = QStringLiteral("ZGnMenu");
    });
}

} // namespace reporttest
