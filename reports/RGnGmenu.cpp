/*
 * Lays the menu listing over the bands that the base constructor has already made: group texts on
 * the detail band, four captions on the column header, a sub-detail band for the menu nodes, and
 * new places for some inherited controls. Two queries of the global data module feed it, one
 * driving the report and the other the sub-detail. During a run, the detail band's AfterPrint
 * reaches OnGroupPrinted, which has to leave the group's nodes in the second query before the
 * sub-detail prints.
 */
#include "reports/RGnGmenu.h"

#include "data/DGnGMenu.h"

TRptGnGmenu *RptGnGmenu = nullptr;

namespace {

BandedFont arial8(bool bold)
{
    BandedFont result;
    result.family = QStringLiteral("Arial");
    result.pointSize = 8;
    result.bold = bold;
    return result;
}

// Gives null while the data module does not exist, so the report can be constructed without it and
// is then bound to no data set.
rulfex::ClientDataSet *userGroups()
{
    return DtmGnGMenu ? DtmGnGMenu->QryGnGusua : nullptr;
}

rulfex::ClientDataSet *menuRows()
{
    return DtmGnGMenu ? DtmGnGMenu->QryGnGmenu : nullptr;
}

} // namespace

// FormCreate is virtual and runs only once construction is complete. The unique_ptr deletes the
// report if that handler throws. The result is not stored in RptGnGmenu here, and without an
// `owner` the caller must delete it.
TRptGnGmenu *TRptGnGmenu::Create(QObject *owner)
{
    auto report = std::make_unique<TRptGnGmenu>(owner);
    report->FormCreate(report.get());
    return report.release();
}

TRptGnGmenu::TRptGnGmenu(QObject *owner)
    : TRptReporteMaestro(owner)
{
    setObjectName(QStringLiteral("RptGnGmenu"));
    QCKReporte->setDataSet(userGroups());
    extendGroupLine();
    extendColumnHeader();
    createSubDetail();
    moveFrameControls();
    DetailBand1->AfterPrint = [this](BandedBand *sender, bool bandPrinted) {
        DetailBand1AfterPrint(sender, bandPrinted);
    };
}

TRptGnGmenu::~TRptGnGmenu()
{
    // Another instance may be the registered one, so the global is cleared only when it points to
    // this report.
    if (RptGnGmenu == this)
        RptGnGmenu = nullptr;
}

void TRptGnGmenu::FormCreate(QObject *Sender)
{
    // Asks for the query again, which picks up a data module made since construction. The group
    // texts and the sub-detail take their data set only in the constructor, so they need the
    // module to exist by then.
    QCKReporte->setDataSet(userGroups());
    TRptReporteMaestro::FormCreate(Sender);
}

// Both arguments are ignored, so the hook runs whatever BandPrinted says. An unset hook is
// skipped, because calling an empty std::function throws.
void TRptGnGmenu::DetailBand1AfterPrint(BandedBand *Sender, bool BandPrinted)
{
    Q_UNUSED(Sender)
    Q_UNUSED(BandPrinted)
    if (OnGroupPrinted)
        OnGroupPrinted();
}

// The group line: the report's detail band prints once per user group.
void TRptGnGmenu::extendGroupLine()
{
    QRLabel1 = label(
        DetailBand1, QStringLiteral("QRLabel1"), QStringLiteral("GRUPO :"), 1.9, 1.1, arial8(true));
    QRDBText1 = dataText(DetailBand1,
                         QStringLiteral("QRDBText1"),
                         userGroups(),
                         QStringLiteral("cod_gusu"),
                         16.1,
                         1.1,
                         arial8(true));
    QRDBText2 = dataText(DetailBand1,
                         QStringLiteral("QRDBText2"),
                         userGroups(),
                         QStringLiteral("nom_gusu"),
                         32.5,
                         1.1,
                         arial8(true));
}

// The left offsets 6.3, 36.0, 131.2 and 158.8 are the same as those of the columns in
// createSubDetail; move a caption and its column together.
void TRptGnGmenu::extendColumnHeader()
{
    QRLabel2 = label(ColumnHeaderBand1,
                     QStringLiteral("QRLabel2"),
                     QStringLiteral("CODIGO"),
                     6.3,
                     3.2,
                     arial8(false));
    QRLabel3 = label(ColumnHeaderBand1,
                     QStringLiteral("QRLabel3"),
                     QStringLiteral("NOMBRE"),
                     36.0,
                     3.2,
                     arial8(false));
    QRLabel4 = label(ColumnHeaderBand1,
                     QStringLiteral("QRLabel4"),
                     QStringLiteral("NODO"),
                     131.2,
                     3.2,
                     arial8(false));
    QRLabel5 = label(ColumnHeaderBand1,
                     QStringLiteral("QRLabel5"),
                     QStringLiteral("PROGRAMA"),
                     158.8,
                     3.2,
                     arial8(false));
}

// The group's menu nodes, after each group line and even when the group has none.
void TRptGnGmenu::createSubDetail()
{
    QRSubDetail1
        = QCKReporte->addBand(QStringLiteral("QRSubDetail1"), BandedBand::Kind::SubDetail, 4.8);
    QRSubDetail1->DataSet = menuRows();
    // The nodes are loaded by the group line's AfterPrint, so a band printed before that line
    // would show the rows left from earlier.
    QRSubDetail1->PrintBefore = false;
    QRSubDetail1->PrintIfEmpty = true;
    const auto column = [this](const QString &name, const QString &field, double left) {
        return dataText(QRSubDetail1, name, menuRows(), field, left, 0.3, arial8(false));
    };
    QRDBText3 = column(QStringLiteral("QRDBText3"), QStringLiteral("cod_menu"), 6.3);
    QRDBText4 = column(QStringLiteral("QRDBText4"), QStringLiteral("nom_menu"), 36.0);
    QRDBText5 = column(QStringLiteral("QRDBText5"), QStringLiteral("cod_nodo"), 131.2);
    QRDBText6 = column(QStringLiteral("QRDBText6"), QStringLiteral("cod_prog"), 158.8);
}

// The frame's audit columns are moved past the band's right edge, off the page; the summary, the
// logo and the description get this report's places.
void TRptGnGmenu::moveFrameControls()
{
    // Left at the frame's offsets, these would overlap the node and program columns: the hour text
    // starts at 155.8 and the program at 158.8. Moving them keeps the base class's pointers valid.
    QRLblACT_USUA->Left = 200.0;
    QRLblACT_HORA->Left = 219.9;
    QRLblACT_ESTA->Left = 253.7;
    QRDBTxtACT_USUA->Left = 199.5;
    QRDBTxtACT_HORA->Left = 219.3;
    QRDBTxtACT_ESTA->Left = 253.7;

    // The band grows from 7.1 because its two texts move down to 9.8, which would lie below the
    // old height.
    SmmBndResumen->Height = 19.8;
    QRLblRegistros->Top = 9.8;
    QRSysDatRegistros->Top = 9.8;

    // The logo now ends at 0.5 + 20.4 = 20.9, so the description starts just after it, at 21.4.
    QRDBImgBMP_REPO->Width = 20.4;
    QRDBImgBMP_REPO->Height = 23.3;
    QRLblDescripcion->Left = 21.4;
    QRLblDescripcion->Top = 14.0;
}
