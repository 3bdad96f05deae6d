#include "module/ModuleObjects.h"

#include "data/DGnGMenu.h"
#include "data/DGnGMenuListing.h"
#include "data/ListingComponents.h"
#include "data/ListingPreview.h"
#include "framework/Ugnnrmse.h"
#include "menu/UGestion.h"
#include "menu/UGnGmenu.h"
#include "menu/UModulos.h"
#include "reports/RCompararGrupos.h"
#include "reports/RGnGmenu.h"

namespace {

template<class Form> void closeAndFree(Form *&form)
{
    if (!form)
        return;
    Form *doomed = form;
    form = nullptr;
    doomed->close();
    delete doomed;
}

template<class Object> void freeObject(Object *&object)
{
    Object *doomed = object;
    object = nullptr;
    delete doomed;
}

} // namespace

void createModuleObjects(QObject *owner)
{
    DtmGnGMenu = new TDtmGnGMenu(owner);
    createListingComponents(*DtmGnGMenu);
    DtmGnGMenu->frxRptGnMenu->OnShowPreview = rulfex::showListingPreview;
    // The comparison of two groups shows and exports as the listing does; it dies with the module.
    RptCompararGrupos = new TRptCompararGrupos(*DtmGnGMenu->frxRptGnMenu, DtmGnGMenu);
    FrmGnGmenu = TFrmGnGmenu::Create();
    // The data module stamps rows with the code of the user the main form signed in.
    DtmGnGMenu->CodiUsua = [] {
        return FrmGnGmenu ? FrmGnGmenu->CodiUsua() : gStCodiUsua;
    };
    FrmGestion = new TFrmGestion();
    FrmModulo = new TFrmModulo();
    RptGnGmenu = TRptGnGmenu::Create(owner);

    // Both listings print each group's menu nodes after its line: the form loads them.
    const auto reloadGroupMenu = [] {
        if (FrmGnGmenu)
            FrmGnGmenu->AbrirQueryMenu();
    };
    DtmGnGMenu->frxRptGnMenu->OnMasterRowChanged = [reloadGroupMenu](const QString &) {
        reloadGroupMenu();
    };
    RptGnGmenu->OnGroupPrinted = reloadGroupMenu;
}

void freeModuleObjects()
{
    freeObject(RptGnGmenu);
    closeAndFree(FrmGestion);
    closeAndFree(FrmModulo);
    closeAndFree(FrmGnGmenu);
    freeObject(DtmGnGMenu);
}

bool anyModuleObject()
{
    return RptGnGmenu || FrmGestion || FrmModulo || FrmGnGmenu || DtmGnGMenu;
}
