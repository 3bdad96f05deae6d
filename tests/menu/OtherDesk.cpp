/*
 * Changes the menu rows of one group through a data module and connection of its own. The
 * constructor connects, places the group query on the group and opens the menu query for it; the
 * other methods then work on that open dataset, so they reach only codes of that group.
 */
#include "OtherDesk.h"

OtherDesk::OtherDesk(int group)
{
    connection.setServerName(QStringLiteral("ZGnGmenu.ZGnGmenuDmr"));
    connection.Open();
    module.setRemoteServer(&connection);
    module.QryGnGusua->Open();
    module.QryGnGusua->Locate(QStringLiteral("cod_gusu"), group);
    rulfex::ClientDataSet &menu = *module.QryGnGmenu;
    menu.setCommandText(QStringLiteral("select * from gn_gmenu where cod_gusu = :P"));
    // The select filters on P, so it needs its value before Open.
    menu.Params().ParamByName(QStringLiteral("P")).setAsInteger(group);
    menu.Open();
}

void OtherDesk::addNode(const QString &code, const QString &name, const QString &parent)
{
    rulfex::ClientDataSet &menu = *module.QryGnGmenu;
    menu.Append();
    menu.FieldByName(QStringLiteral("cod_menu")).setAsString(code);
    menu.FieldByName(QStringLiteral("nom_menu")).setAsString(name);
    menu.FieldByName(QStringLiteral("cod_nodo")).setAsString(parent);
    menu.Post();
}

void OtherDesk::renameNode(const QString &code, const QString &name)
{
    rulfex::ClientDataSet &menu = *module.QryGnGmenu;
    menu.Locate(QStringLiteral("cod_menu"), code);
    menu.Edit();
    menu.FieldByName(QStringLiteral("nom_menu")).setAsString(name);
    menu.Post();
}

void OtherDesk::deleteNode(const QString &code)
{
    rulfex::ClientDataSet &menu = *module.QryGnGmenu;
    // The code must exist in the group: the result of Locate is not looked at.
    menu.Locate(QStringLiteral("cod_menu"), code);
    menu.Delete();
}
