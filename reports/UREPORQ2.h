#pragma once

// The master report frame: the common base of the module's banded reports, with the company
// header, audit columns, summary and footer that every report shares. It is never shown as a
// window; derived reports add their own bands and controls and extend FormCreate.

#include "framework/SClientDataSet.h"
#include "reports/BandedReport.h"

#include <QObject>
#include <QString>

#include <memory>

class QPrinter;

// The standard printer-setup dialog: paper, orientation and margins of the printer it keeps.
// What the user accepts stays in that printer; cancelling leaves it as it was.
class PrinterSetupDialog : public QObject
{
    Q_OBJECT
public:
    PrinterSetupDialog(QObject *owner, const QString &name);
    ~PrinterSetupDialog() override;

    // Starts the printer on the report's paper, orientation and margins.
    void usePageOf(const BandedReport &report);
    // Shows the dialog modally over the active window; true when the user accepted.
    bool Execute();
    QPrinter &printer() const { return *m_printer; }

private:
    std::unique_ptr<QPrinter> m_printer;
};

// An export filter of the kit's own preview: its presence offers the format there.
class BandedExportFilter : public QObject
{
    Q_OBJECT
public:
    enum class Format { Text, Html, Csv };

    BandedExportFilter(QObject *owner, const QString &name, Format format);
    Format format() const { return m_format; }

    QString Encoding; // empty: the default encoding
    // HTML.
    bool MultiPage = false;
    bool PageLinks = false;
    int FinalPage = 0;
    bool FirstLastLinks = false;
    bool ConcatFiles = false;
    int ConcatCount = 1;
    QString LinkFontName = QStringLiteral("Arial");
    int LinkFontSize = 12;
    // CSV.
    QString Separator = QStringLiteral(",");

private:
    Format m_format;
};

class TRptReporteMaestro : public QObject
{
    Q_OBJECT
public:
    explicit TRptReporteMaestro(QObject *owner = nullptr);
    ~TRptReporteMaestro() override;

    // -- Handlers bound by the frame; empty here, derived reports extend FormCreate.
    virtual void FormCreate(QObject *Sender);
    virtual void QCKReporteBeforePrint(BandedReport *Sender, bool &PrintReport);

    // -- Components
    BandedReport *QCKReporte = nullptr;
    SClientDataSet *QryEmpresa = nullptr;
    SClientDataSet *QryTemp = nullptr;
    PrinterSetupDialog *PrinterSetupDialog1 = nullptr;
    BandedExportFilter *QRTextFilter1 = nullptr;
    BandedExportFilter *QRHTMLFilter1 = nullptr;
    BandedExportFilter *QRCSVFilter1 = nullptr;

    BandedBand *PageHeaderBand1 = nullptr;
    BandedControl *QRDBImgBMP_REPO = nullptr;
    BandedControl *QRDBTxtNOM_EMPR = nullptr;
    BandedControl *QRSysDatReportTitle = nullptr;
    BandedControl *QRLblDescripcion = nullptr;
    BandedControl *QRLblNIT = nullptr;
    BandedControl *QRDBTxtNIT_EMPR = nullptr;
    BandedControl *QRLblPagina = nullptr;
    BandedControl *QRSysDatPagina = nullptr;
    BandedControl *QRLblFecha = nullptr;
    BandedControl *QRSysDatFecha = nullptr;
    BandedControl *QRLblHora = nullptr;
    BandedControl *QRSysDatHora = nullptr;

    BandedBand *ColumnHeaderBand1 = nullptr;
    BandedControl *QRShpLineaSuperior = nullptr;
    BandedControl *QRShpLineaInferior = nullptr;
    BandedControl *QRLblACT_USUA = nullptr;
    BandedControl *QRLblACT_HORA = nullptr;
    BandedControl *QRLblACT_ESTA = nullptr;

    BandedBand *DetailBand1 = nullptr;
    BandedControl *QRDBTxtACT_USUA = nullptr;
    BandedControl *QRDBTxtACT_HORA = nullptr;
    BandedControl *QRDBTxtACT_ESTA = nullptr;

    BandedBand *SmmBndResumen = nullptr;
    BandedControl *QRLblRegistros = nullptr;
    BandedControl *QRSysDatRegistros = nullptr;

    BandedBand *PageFooterBand1 = nullptr;
    BandedControl *QRLblZanfor = nullptr;
    BandedControl *QRLblNomProg = nullptr;
    BandedControl *QRLblUsuario = nullptr;
    BandedControl *QRLblNomUsua = nullptr;
    BandedControl *QRLblFFecha = nullptr;
    BandedControl *QRLblForFecha = nullptr;
    BandedControl *QRMarsolin = nullptr;

protected:
    // Shorthands for the designed controls: a label, a data-bound text, system data.
    static BandedControl *label(BandedBand *band,
                                const QString &name,
                                const QString &caption,
                                double left,
                                double top,
                                const BandedFont &font);
    static BandedControl *dataText(BandedBand *band,
                                   const QString &name,
                                   rulfex::ClientDataSet *dataSet,
                                   const QString &field,
                                   double left,
                                   double top,
                                   const BandedFont &font);
    static BandedControl *systemData(BandedBand *band,
                                     const QString &name,
                                     BandedControl::SystemInfo data,
                                     double left,
                                     double top,
                                     const BandedFont &font);

private:
    void createReport();
    void createDataSets();
    void createPageHeader();
    void createColumnHeader();
    void createDetail();
    void createSummary();
    void createPageFooter();
};
