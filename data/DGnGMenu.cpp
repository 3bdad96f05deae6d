/*
 * Builds the client datasets behind the menu screens, declares typed fields for three of them, and
 * applies the rules for menu rows. The constructor does the wiring: makeDataSet creates each
 * dataset, the create...Fields methods attach the fields, and the handlers are hooked up last
 * because one of them hangs on a field. The user group dataset is the shared state: its current
 * row supplies the group code stamped on new menu rows and used by the duplicate check, so it has
 * to stand on the right group first. setRemoteServer has to give the datasets their connection
 * before data can be fetched. The module also answers the variables of the printed listing.
 */
#include "data/DGnGMenu.h"

#include "framework/Ugnnrmse.h"
#include "platform/dataset/Exception.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

using rulfex::Field;
using rulfex::FieldType;

// The constructor does not set this pointer, so whoever creates the module assigns it; the
// destructor resets it.
TDtmGnGMenu *DtmGnGMenu = nullptr;

namespace {

// The last argument joins the dataset's object name and the field name, for example "QryGnGmenu"
// and "cod_menu" into "QryGnGmenucod_menu", so the dataset must be named before its fields are
// made. Size stays 0 for types that have no length, such as SmallInt or DateTime.
Field *
makeField(rulfex::ClientDataSet *dataSet, const QString &fieldName, FieldType type, int size = 0)
{
    return new Field(dataSet, fieldName, type, size, dataSet->objectName() + fieldName);
}

// Audit stamps keep whole seconds, so that the value read back from any server compares equal.
QDateTime stampTime()
{
    QDateTime now = QDateTime::currentDateTime();
    // The three-argument QTime leaves the milliseconds at zero: 10:15:30.748 becomes 10:15:30.000.
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return now;
}

// The integer Tag of the application object the host shares with the module: a Q_PROPERTY of
// the framework's application, a dynamic property of the same name on any other.
int applicationTag()
{
    const QCoreApplication *app = QCoreApplication::instance();
    // A missing property yields an invalid QVariant, whose toInt() is 0, so an absent Tag and an
    // absent application give the same answer.
    return app ? app->property("Tag").toInt() : 0;
}

} // namespace

TDtmGnGMenu::TDtmGnGMenu(QObject *owner)
    : QObject(owner)
{
    setObjectName(QStringLiteral("DtmGnGMenu"));

    QryGnGusua = makeDataSet(QStringLiteral("QryGnGusua"),
                             QStringLiteral("DtsPGnGusua"),
                             {QStringLiteral("select * from gn_gusua"), QStringLiteral(" ")},
                             QStringLiteral("cod_gusu > 0"),
                             QStringLiteral("gn_gusua"),
                             true);
    // The fields read the dataset's object name and attach to it, so this must follow the
    // makeDataSet call above.
    createUserGroupFields();

    QryGnModul = makeDataSet(QStringLiteral("QryGnModul"),
                             QStringLiteral("DtsPGnModul"),
                             {QStringLiteral("select  * from gn_modul"),
                              QStringLiteral("where  ins_modu = 'S'"),
                              QStringLiteral("order by nom_modu")},
                             QStringLiteral("cod_modu > 0"),
                             {},
                             true);

    QryGnProgr = makeDataSet(
        QStringLiteral("QryGnProgr"),
        QStringLiteral("DtsPGnProgr"),
        {QStringLiteral("select * from gn_progr"), QStringLiteral("order by cod_prog")},
        QStringLiteral("cod_modu > 0"),
        {},
        true);
    // The program dialog narrows the catalogue to one module by setting this filter expression and
    // reading the dataset from its first row to its end, so filtering is on for this dataset.
    QryGnProgr->setFiltered(true);

    QryGnGmenu = makeDataSet(QStringLiteral("QryGnGmenu"),
                             QStringLiteral("DtsPGnGmenu"),
                             {QStringLiteral("select  * from gn_gmenu"),
                              QStringLiteral("where  COD_GUSU = :pCodGusu"),
                              QStringLiteral("order by COD_NODO,COD_MENU")},
                             QStringLiteral("cod_gusu > 0"),
                             QStringLiteral("GN_GMENU"),
                             true);
    // Only the type is set here. The group code itself has to be supplied before the dataset is
    // opened, or the where clause has no group to select.
    QryGnGmenu->Params().ParamByName(QStringLiteral("pCodGusu")).setDataType(FieldType::Integer);
    createMenuFields();

    // This dataset has no statement of its own; CodigoExiste gives it one each time it runs.
    QryTemporal = makeDataSet(
        QStringLiteral("QryTemporal"), QStringLiteral("DtsPTemporal"), {}, {}, {}, true);

    // Selects the company marked as default. It passes no filter and no main table, and it is the
    // one dataset created with audit fields off.
    QryGnEmpre = makeDataSet(
        QStringLiteral("QryGnEmpre"),
        QStringLiteral("DtsPGnEmpre"),
        {QStringLiteral("SELECT COD_EMPR, INI_EMPR, NOM_EMPR, BMP_REPO, NIT_EMPR, PAI_EMPR "),
         QStringLiteral("FROM GN_EMPRE"),
         QStringLiteral("WHERE EMP_DEFA = 'S'")},
        {},
        {},
        false);
    createCompanyFields();

    DtsGnGmenu = new rulfex::DataSource(this);
    DtsGnGmenu->setObjectName(QStringLiteral("DtsGnGmenu"));
    DtsGnGmenu->setDataSet(QryGnGmenu);

    QryGnGmenu->OnNewRecord = [this](rulfex::ClientDataSet &ds) {
        QryGnGmenuNewRecord(ds);
    };
    QryGnGmenu->AfterEdit = [this](rulfex::ClientDataSet &ds) {
        QryGnGmenuAfterEdit(ds);
    };
    // createMenuFields must have run by now, since it sets the field pointer used here.
    QryGnGmenucod_menu->OnValidate = [this](Field &f) {
        QryGnGmenucod_menuValidate(f);
    };
}

TDtmGnGMenu::~TDtmGnGMenu()
{
    // The check matters when a second module exists: destroying one must not clear the pointer to
    // the other.
    if (DtmGnGMenu == this)
        DtmGnGMenu = nullptr;
}

SClientDataSet *TDtmGnGMenu::makeDataSet(const QString &name,
                                         const QString &provider,
                                         const QStringList &statement,
                                         const QString &filter,
                                         const QString &mainTable,
                                         bool auditFields)
{
    // The module is passed as owner, so no code here deletes the datasets.
    auto *dataSet = new SClientDataSet(this);
    // The name is set first because makeField, and later the listing's links, build their own
    // names from it.
    dataSet->setObjectName(name);
    dataSet->setProviderName(provider);
    dataSet->setCompany(0);
    dataSet->setSMainTable(mainTable);
    dataSet->setSAuditFields(auditFields);
    // An empty list leaves the dataset without a statement, as QryTemporal needs.
    if (!statement.isEmpty())
        dataSet->setSQL(statement);
    dataSet->setFilter(filter);
    return dataSet;
}

void TDtmGnGMenu::createUserGroupFields()
{
    QryGnGusuacod_gusu = makeField(QryGnGusua, QStringLiteral("cod_gusu"), FieldType::SmallInt);
    QryGnGusuacod_gusu->setDisplayLabel(QStringLiteral("Grupo Usuarios"));
    // The group's code and name are only shown through this dataset, so both fields are read-only;
    // the audit fields below are not marked so.
    QryGnGusuacod_gusu->setReadOnly(true);
    QryGnGusuanom_gusu = makeField(QryGnGusua, QStringLiteral("nom_gusu"), FieldType::String, 40);
    QryGnGusuanom_gusu->setDisplayLabel(QStringLiteral("Descripción Grupo "));
    QryGnGusuanom_gusu->setReadOnly(true);
    QryGnGusuaact_usua = makeField(QryGnGusua, QStringLiteral("act_usua"), FieldType::String, 8);
    QryGnGusuaact_usua->setDisplayLabel(QStringLiteral("Usuario"));
    QryGnGusuaact_hora = makeField(QryGnGusua, QStringLiteral("act_hora"), FieldType::DateTime);
    QryGnGusuaact_hora->setDisplayLabel(QStringLiteral("Hora"));
    QryGnGusuaact_esta = makeField(QryGnGusua, QStringLiteral("act_esta"), FieldType::String, 1);
    QryGnGusuaact_esta->setDisplayLabel(QStringLiteral("Estado"));
}

void TDtmGnGMenu::createMenuFields()
{
    QryGnGmenucod_gusu = makeField(QryGnGmenu, QStringLiteral("cod_gusu"), FieldType::SmallInt);
    // The width of 20 matches the limit tested in QryGnGmenucod_menuValidate; change the two
    // together.
    QryGnGmenucod_menu = makeField(QryGnGmenu, QStringLiteral("cod_menu"), FieldType::String, 20);
    QryGnGmenunom_menu = makeField(QryGnGmenu, QStringLiteral("nom_menu"), FieldType::String, 40);
    QryGnGmenucod_nodo = makeField(QryGnGmenu, QStringLiteral("cod_nodo"), FieldType::String, 20);
    QryGnGmenucod_prog = makeField(QryGnGmenu, QStringLiteral("cod_prog"), FieldType::String, 8);
    QryGnGmenuact_usua = makeField(QryGnGmenu, QStringLiteral("act_usua"), FieldType::String, 8);
    QryGnGmenuact_hora = makeField(QryGnGmenu, QStringLiteral("act_hora"), FieldType::DateTime);
    // One character is enough: the record rules write "A" for a new row and "M" for an edited one.
    QryGnGmenuact_esta = makeField(QryGnGmenu, QStringLiteral("act_esta"), FieldType::String, 1);
}

void TDtmGnGMenu::createCompanyFields()
{
    QryGnEmpreCOD_EMPR = makeField(QryGnEmpre, QStringLiteral("COD_EMPR"), FieldType::SmallInt);
    QryGnEmpreCOD_EMPR->setRequired(true);
    QryGnEmpreINI_EMPR
        = makeField(QryGnEmpre, QStringLiteral("INI_EMPR"), FieldType::FixedChar, 10);
    QryGnEmpreINI_EMPR->setRequired(true);
    QryGnEmpreNOM_EMPR
        = makeField(QryGnEmpre, QStringLiteral("NOM_EMPR"), FieldType::FixedChar, 80);
    QryGnEmpreNOM_EMPR->setRequired(true);
    QryGnEmpreBMP_REPO = makeField(QryGnEmpre, QStringLiteral("BMP_REPO"), FieldType::Blob);
    QryGnEmpreNIT_EMPR = makeField(QryGnEmpre, QStringLiteral("NIT_EMPR"), FieldType::Float);
    QryGnEmpreNIT_EMPR->setRequired(true);
    QryGnEmprePAI_EMPR = makeField(QryGnEmpre, QStringLiteral("PAI_EMPR"), FieldType::SmallInt);
}

void TDtmGnGMenu::setRemoteServer(rulfex::RemoteConnection *connection)
{
    // The datasets are listed by hand, so one added to the constructor must be added here too, or
    // it gets no connection.
    for (SClientDataSet *dataSet :
         {QryGnGusua, QryGnModul, QryGnProgr, QryGnGmenu, QryTemporal, QryGnEmpre})
        dataSet->setRemoteServer(connection);
}

QString TDtmGnGMenu::currentUserCode() const
{
    // Calling an empty std::function throws, hence the test; until CodiUsua is assigned, the
    // global code is used. An empty string returned by CodiUsua is taken as it is.
    return CodiUsua ? CodiUsua() : gStCodiUsua;
}

void TDtmGnGMenu::QryGnGmenuNewRecord(rulfex::ClientDataSet &DataSet)
{
    DataSet.FieldByName(QStringLiteral("act_usua")).setAsString(currentUserCode());
    DataSet.FieldByName(QStringLiteral("act_hora")).setAsDateTime(stampTime());
    DataSet.FieldByName(QStringLiteral("act_esta")).setAsString(QStringLiteral("A"));
    // The group comes from the current row of QryGnGusua, not from the pCodGusu parameter, so both
    // must refer to the same group for the new row to belong to the menu on display.
    DataSet.FieldByName(QStringLiteral("cod_gusu"))
        .setAsInteger(QryGnGusua->FieldByName(QStringLiteral("cod_gusu")).AsInteger());
}

// Overwrites the user, time and state left by the previous change, so a row created with "A" turns
// to "M" on its first edit. The group code is left alone.
void TDtmGnGMenu::QryGnGmenuAfterEdit(rulfex::ClientDataSet &DataSet)
{
    DataSet.FieldByName(QStringLiteral("act_usua")).setAsString(currentUserCode());
    DataSet.FieldByName(QStringLiteral("act_hora")).setAsDateTime(stampTime());
    DataSet.FieldByName(QStringLiteral("act_esta")).setAsString(QStringLiteral("M"));
}

void TDtmGnGMenu::QryGnGmenucod_menuValidate(rulfex::Field &Sender)
{
    // A null code passes here, and so does an empty one, since only the length is checked: 20
    // characters are accepted and 21 throw.
    if (Sender.IsNull())
        return;
    if (Sender.AsString().size() > 20)
        throw rulfex::Exception(
            QStringLiteral("Código de Menu Invalido.Sobrepas Numero De Digitos Permitidos!!!"));
}

bool TDtmGnGMenu::CodigoExiste(const QString &pStNewCodigo,
                               const QString &pStOldCodigo,
                               TEventMenu pEventMenu)
{
    // Closing first drops the result of the previous check, so that the Open below runs with the
    // new statement and parameters.
    QryTemporal->Close();
    QryTemporal->setCommandText(QString());
    QryTemporal->setCommandText(QStringLiteral(
        "select * from gn_gmenu  where cod_gusu = :P_COD_GUSU   and cod_menu = :P_COD_MENU"));
    QryTemporal->Params()
        .ParamByName(QStringLiteral("P_COD_GUSU"))
        .setAsInteger(QryGnGusua->FieldByName(QStringLiteral("cod_gusu")).AsInteger());
    QryTemporal->Params().ParamByName(QStringLiteral("P_COD_MENU")).setAsString(pStNewCodigo);

    bool found = false;
    // QryTemporal is shared between calls, so it is closed on failure as well, and the caller
    // still receives the original exception.
    try {
        QryTemporal->Open();
        found = !QryTemporal->IsEmpty();
    } catch (...) {
        QryTemporal->Close();
        throw;
    }
    QryTemporal->Close();

    // On an insert any match is a clash. On an edit the query also finds the node's own row:
    // keeping "0101" as "0101" gives found but equal codes, so false, while changing it to an
    // existing "0102" gives true. A delete claims no code, so the answer is false whatever was
    // found.
    switch (pEventMenu) {
    case emInsert:
        return found;
    case emEdit:
        return found && pStNewCodigo != pStOldCodigo;
    case emDelete:
        break;
    }
    return false;
}

// -- The menu listing

void TDtmGnGMenu::frxRptGnMenuGetValue(const QString &VarName, QVariant &Value)
{
    // The names are compared with case, and must match the spelling used in the listing's
    // template. The date format is the short pattern of the application's default locale.
    if (VarName == QLatin1String("gStDateFormat"))
        Value = QLocale().dateFormat(QLocale::ShortFormat);
    else if (VarName == QLatin1String("gSmCodEmpr"))
        Value = applicationTag();
    else if (VarName == QLatin1String("gStCodUsua"))
        Value = currentUserCode();
    else if (VarName == QLatin1String("gStNomProg"))
        Value = QStringLiteral("ZGnMenu");
}
