#pragma once

#include "reports/UREPORQ2.h"

#include <functional>

// The banded menu listing: one group line per user group, each followed by the group's menu
// nodes. It is not what the listing commands print: they print the data module's frxRptGnMenu
// from its JSON template (data/frxRptGnMenu.json). This report holds the listing's title and
// description, which those commands set, and the printer-setup dialog of the page-setup command;
// it can also be prepared on its own as the banded form of the same listing. The module creates
// it last at load and frees it first at unload.
class TRptGnGmenu : public TRptReporteMaestro
{
    Q_OBJECT
public:
    // Constructs the report and runs its creation handler. `owner` keeps it until the module
    // frees it.
    static TRptGnGmenu *Create(QObject *owner = nullptr);

    explicit TRptGnGmenu(QObject *owner = nullptr);
    ~TRptGnGmenu() override;

    // -- Handlers bound by the report
    void FormCreate(QObject *Sender) override;
    void DetailBand1AfterPrint(BandedBand *Sender, bool BandPrinted);

    // Called after each group line is printed: the moment to load that group's menu nodes, which
    // the sub-detail band prints next. The module points it at the main form.
    std::function<void()> OnGroupPrinted;

    // -- Controls the report adds
    BandedControl *QRLabel1 = nullptr;
    BandedControl *QRDBText1 = nullptr;
    BandedControl *QRDBText2 = nullptr;
    BandedControl *QRLabel2 = nullptr;
    BandedControl *QRLabel3 = nullptr;
    BandedControl *QRLabel4 = nullptr;
    BandedControl *QRLabel5 = nullptr;
    BandedBand *QRSubDetail1 = nullptr;
    BandedControl *QRDBText3 = nullptr;
    BandedControl *QRDBText4 = nullptr;
    BandedControl *QRDBText5 = nullptr;
    BandedControl *QRDBText6 = nullptr;

private:
    void extendGroupLine();
    void extendColumnHeader();
    void createSubDetail();
    void moveFrameControls();
};

extern TRptGnGmenu *RptGnGmenu;
