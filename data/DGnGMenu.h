#pragma once

#include "framework/SClientDataSet.h"
#include "platform/dataset/DataSource.h"

#include <QObject>
#include <QVariant>

#include <functional>

namespace rulfex {
class BmpExportFilter;
class ListingReport;
class PdfExportFilter;
class ReportDataLink;
class RtfExportFilter;
} // namespace rulfex

// The operation under way on a menu node: the capture dialogs' EventMenu, the third argument of
// CodigoExiste, and the Tag of the tree's pop-up commands.
enum TEventMenu : quint8 { emInsert = 0, emEdit = 1, emDelete = 2 };

// The data module of the menu: every dataset of the module, the data source that the capture
// dialogs bind to, and the rules applied to every menu row.
class TDtmGnGMenu : public QObject
{
    Q_OBJECT
public:
    explicit TDtmGnGMenu(QObject *owner = nullptr);
    ~TDtmGnGMenu() override;

    // Every dataset reaches its provider through the main form's connection component.
    void setRemoteServer(rulfex::RemoteConnection *connection);

    // Record rules of the menu table.
    void QryGnGmenuNewRecord(rulfex::ClientDataSet &DataSet);
    void QryGnGmenuAfterEdit(rulfex::ClientDataSet &DataSet);
    void QryGnGmenucod_menuValidate(rulfex::Field &Sender);

    // Whether the current user group already uses the node code pStNewCodigo. For emEdit a node
    // that keeps its own code (pStOldCodigo, compared exactly) is never reported as taken.
    bool
    CodigoExiste(const QString &pStNewCodigo, const QString &pStOldCodigo, TEventMenu pEventMenu);

    // The signed-in user's code; the main form points it at its CodiUsua.
    std::function<QString()> CodiUsua;

    SClientDataSet *QryGnGusua;
    rulfex::Field *QryGnGusuacod_gusu;
    rulfex::Field *QryGnGusuanom_gusu;
    rulfex::Field *QryGnGusuaact_usua;
    rulfex::Field *QryGnGusuaact_hora;
    rulfex::Field *QryGnGusuaact_esta;

    SClientDataSet *QryGnModul;
    SClientDataSet *QryGnProgr;

    SClientDataSet *QryGnGmenu;
    rulfex::Field *QryGnGmenucod_gusu;
    rulfex::Field *QryGnGmenucod_menu;
    rulfex::Field *QryGnGmenunom_menu;
    rulfex::Field *QryGnGmenucod_nodo;
    rulfex::Field *QryGnGmenucod_prog;
    rulfex::Field *QryGnGmenuact_usua;
    rulfex::Field *QryGnGmenuact_hora;
    rulfex::Field *QryGnGmenuact_esta;

    SClientDataSet *QryTemporal;

    SClientDataSet *QryGnEmpre;
    rulfex::Field *QryGnEmpreCOD_EMPR;
    rulfex::Field *QryGnEmpreINI_EMPR;
    rulfex::Field *QryGnEmpreNOM_EMPR;
    rulfex::Field *QryGnEmpreBMP_REPO;
    rulfex::Field *QryGnEmpreNIT_EMPR;
    rulfex::Field *QryGnEmprePAI_EMPR;

    rulfex::DataSource *DtsGnGmenu;

    // -- The menu listing: the report with its template, the links through which it reads three
    // of the datasets above, and the formats its preview exports to. They are made apart from the
    // record rules (createListingComponents in DGnGMenuListing), so that the rules need no
    // painting; until then they are null.
    rulfex::ListingReport *frxRptGnMenu = nullptr;
    rulfex::ReportDataLink *frxDBGnGmenu = nullptr;
    rulfex::ReportDataLink *frxDBGnEmpre = nullptr;
    rulfex::ReportDataLink *frxDBGnGusua = nullptr;
    rulfex::PdfExportFilter *frxPDFExport1 = nullptr;
    rulfex::BmpExportFilter *frxBMPExport1 = nullptr;
    rulfex::RtfExportFilter *frxRTFExport1 = nullptr;

    // Answers the listing's report variables; any other name leaves Value as it came.
    void frxRptGnMenuGetValue(const QString &VarName, QVariant &Value);

private:
    SClientDataSet *makeDataSet(const QString &name,
                                const QString &provider,
                                const QStringList &statement,
                                const QString &filter,
                                const QString &mainTable,
                                bool auditFields);
    void createUserGroupFields();
    void createMenuFields();
    void createCompanyFields();
    QString currentUserCode() const;
};

extern TDtmGnGMenu *DtmGnGMenu;
