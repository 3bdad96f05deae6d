#pragma once

#include "platform/report/MemoryDataSet.h"
#include "platform/report/Report.h"

#include <QByteArray>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <vector>

namespace reporttest {

QString fixturePath(const QString &name);

struct ToolResult
{
    bool started = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ToolResult runTool(const QString &program, const QStringList &arguments, int timeoutMs = 180000);

// A word of a PDF as pdftotext -bbox reads it, in mm from the page's top-left corner.
struct PdfWord
{
    int page = 0;
    QRectF box;
    QString text;
};

std::vector<PdfWord> pdfWords(const QString &pdfPath);
std::vector<PdfWord> wordsOnPage(const std::vector<PdfWord> &words, int page);
const PdfWord *findWord(const std::vector<PdfWord> &words, const QString &text, int page = -1);

// The text of every page (pdftotext -layout, split at form feeds).
QStringList pdfPageTexts(const QString &pdfPath);

// pdfinfo's fields ("Creator" → "Rulfex").
QString pdfInfo(const QString &pdfPath, const QString &field);

// LibreOffice's reading of an RTF file, printed to PDF in `outDir`; empty on failure.
QString rtfToPdf(const QString &rtfPath, const QString &outDir);

// The listing the tests print: a company, user groups and, for the current group, its nodes,
// reloaded by the master-row handler as the data module does.
class ListingData
{
public:
    explicit ListingData(std::vector<int> nodesPerGroup,
                         QString companyName = QStringLiteral("Compañía de Pruebas S.A."));

    void attach(rulfex::report::Report &report);

    rulfex::report::MemoryDataSet company;
    rulfex::report::MemoryDataSet groups;
    rulfex::report::MemoryDataSet nodes;
    QStringList reloads; // the group code each reload loaded
    QStringList askedVariables; // names the engine asked for
    QString user = QStringLiteral("ADMIN");

    static QString nodeCode(int group, int node);

private:
    void loadNodes();
    std::vector<int> m_nodesPerGroup;
};

} // namespace reporttest
