#pragma once

#include "platform/report/PreparedReport.h"
#include "platform/report/Report.h"
#include "platform/report/TextMeasurer.h"

#include <QDateTime>

#include <memory>
#include <vector>

namespace rulfex::report {

// One run of a template: binds its names to the linked datasets (refusing unknown ones before
// anything is produced), then walks the bands into prepared pages.
class ReportRun
{
public:
    // Binds the template; throws rulfex::Exception naming the place of an unknown dataset or
    // field. Datasets the template reads are opened if they are not active.
    ReportRun(const ReportTemplate &reportTemplate,
              const QList<ReportDataSet *> &dataSets,
              const Report::GetValueHandler &getValue,
              const Report::MasterRowChangedHandler &masterRowChanged);
    ~ReportRun();
    ReportRun(const ReportRun &) = delete;
    ReportRun &operator=(const ReportRun &) = delete;

    // Thrown by execute() when the progress handler cancels the run.
    struct Cancelled
    {
    };
    void setProgressHandler(Report::ProgressHandler handler) { m_progress = std::move(handler); }

    PreparedReport execute();

private:
    struct BoundSegment;
    struct BoundObject;
    struct BoundBand;
    struct BoundPage;
    struct BandLayout;
    struct Pending;
    using BoundText = std::vector<BoundSegment>;

    // Binding.
    ReportDataSet *findDataSet(const QString &name, const QString &place);
    QString findField(ReportDataSet *dataSet, const QString &field, const QString &place) const;
    BoundText bindText(const ReportText &text, const QString &place);
    void bindPage(const ReportPage &page);
    BoundBand *bindBand(const ReportPage &page, const ReportBand &band);
    void bindObject(BoundBand &band, const ReportObject &object, int index);
    int bandIndex(const QString &name) const;
    bool isDataBandName(const QString &name) const;

    // Running.
    void runPage(const BoundPage &page);
    void runDataBand(BoundBand &band, bool reportsProgress = false);
    bool detailsEmpty(const BoundBand &band) const;
    void keepWithFirstDetail(BoundBand &band);
    void startPage();
    void finishPage();
    void placeBand(BoundBand &band, bool mayBreak);
    void emitLayout(BandLayout &layout, double top);

    // Band layout.
    QString expand(const BoundText &text, const BoundBand &band, QStringList *pieces);
    QVariant variableValue(int index) const;
    BandLayout layoutBand(BoundBand &band);
    QStringList linesOf(BoundObject &object, const QString &text, double width);
    void growAndShift(BoundBand &band, BandLayout &layout) const;
    void
    emitText(const BoundObject &object, const QRectF &rect, QStringList lines, BandLayout &layout);
    void emitPicture(const BoundObject &object, const QRectF &rect, BandLayout &layout);
    int imageFor(const BoundObject &object);
    void fillText(TextItem &item, const BoundObject &object, QStringList lines) const;
    void resolvePending();

    const ReportTemplate &m_template;
    const QList<ReportDataSet *> &m_dataSets;
    const Report::GetValueHandler &m_getValue;
    const Report::MasterRowChangedHandler &m_masterRowChanged;
    Report::ProgressHandler m_progress;

    TextMeasurer m_measurer;
    std::vector<std::unique_ptr<BoundBand>> m_bands;
    std::vector<BoundPage> m_pages;
    std::vector<ReportDataSet *> m_usedDataSets;

    PreparedReport m_out;
    const BoundPage *m_page = nullptr;
    double m_cursor = 0;
    double m_limit = 0;
    bool m_pageFresh = true;
    int m_pageNumber = 0;
    QString m_date;
    QString m_time;
    std::vector<Pending> m_pending;
    QByteArray m_lastImageBytes;
    int m_lastImageIndex = -1;
};

} // namespace rulfex::report
