/*
 * Assembles the printed menu listing on an existing data module: dataset links first, then export
 * filters, then the report that ties them together. The report reads rows through the links and
 * asks the module for its variables through a callback. The module's datasets must already exist,
 * because the links take their names and pointers from them.
 */
#include "data/DGnGMenuListing.h"

#include "data/DGnGMenu.h"
#include "data/ListingComponents.h"

using rulfex::BmpExportFilter;
using rulfex::ListingReport;
using rulfex::PdfExportFilter;
using rulfex::ReportDataLink;
using rulfex::RtfExportFilter;

namespace {

// The listing's template is built into the library.
QString listingTemplatePath()
{
    return QStringLiteral(":/data/frxRptGnMenu.json");
}

// The template knows the data by the dataset's object name, for example "QryGnGmenu", while the
// link itself is named "frxDBGnGmenu". Renaming a dataset therefore breaks the template's
// references to it.
ReportDataLink *linkTo(TDtmGnGMenu &module, const QString &component, SClientDataSet *dataSet)
{
    auto *dataLink = new ReportDataLink(&module, component, dataSet->objectName());
    dataLink->setDataSet(dataSet);
    // The datasets belong to the module and serve other users too, so a finished run must leave
    // them open.
    dataLink->setCloseDataSource(false);
    dataLink->setBCDToCurrency(false);
    return dataLink;
}

} // namespace

void createListingComponents(TDtmGnGMenu &module)
{
    // The template's resource lives in this static library; nothing else would pull it in.
    Q_INIT_RESOURCE(frxRptGnMenu);

    module.frxDBGnGmenu = linkTo(module, QStringLiteral("frxDBGnGmenu"), module.QryGnGmenu);
    module.frxDBGnEmpre = linkTo(module, QStringLiteral("frxDBGnEmpre"), module.QryGnEmpre);
    module.frxDBGnGusua = linkTo(module, QStringLiteral("frxDBGnGusua"), module.QryGnGusua);

    module.frxPDFExport1 = new PdfExportFilter(&module, QStringLiteral("frxPDFExport1"));
    module.frxPDFExport1->Author = QStringLiteral("FastReport");
    module.frxPDFExport1->Subject = QStringLiteral("FastReport PDF export");
    module.frxBMPExport1 = new BmpExportFilter(&module, QStringLiteral("frxBMPExport1"));
    module.frxRTFExport1 = new RtfExportFilter(&module, QStringLiteral("frxRTFExport1"));
    module.frxRTFExport1->Creator = QStringLiteral("FastReport");

    auto *listing = new ListingReport(&module, QStringLiteral("frxRptGnMenu"));
    module.frxRptGnMenu = listing;
    // The resource must be registered by now, or the path cannot be opened. If this throws, the
    // links and filters stay on the module but are not yet attached to the report.
    listing->LoadFromFile(listingTemplatePath());
    listing->addDataLink(module.frxDBGnGusua);
    listing->addDataLink(module.frxDBGnGmenu);
    listing->addDataLink(module.frxDBGnEmpre);
    listing->addExport(module.frxPDFExport1);
    listing->addExport(module.frxBMPExport1);
    listing->addExport(module.frxRTFExport1);
    // Capturing the module by reference holds because the report is its child and is destroyed
    // with it.
    listing->OnGetValue = [&module](const QString &name, QVariant &value) {
        module.frxRptGnMenuGetValue(name, value);
    };
}
