#pragma once

// The statements the main form sends for the menu rows of one user group, exactly as the server's
// statement policy has always received them (their spacing included).

#include <QString>

namespace rulfex::menu_statements {

// Every node of a group, parents before children.
inline const QString kMenuStatement = QStringLiteral(
    "select  * from gn_gmenu     where  cod_gusu = :P_COD_GUSU order  by cod_nodo,cod_menu  ");
// One node of a group, by code.
inline const QString kNodeStatement = QStringLiteral(
    "select * from gn_gmenu  where cod_gusu = :P_COD_GUSU   and cod_menu = :P_COD_MENU");
// How many nodes hang from a parent.
inline const QString kCountStatement
    = QStringLiteral("select count(*) as CODIGO from gn_gmenu  where cod_gusu = :P_COD_GUSU     "
                     "and cod_nodo = :P_COD_NODO ");
// The greatest code among a parent's children, in the server's text order.
inline const QString kMaxStatement
    = QStringLiteral("select MAX(cod_menu) CODIGO from gn_gmenu  where cod_gusu = :P_COD_GUSU    "
                     "and cod_nodo = :P_COD_NODO ");

} // namespace rulfex::menu_statements
