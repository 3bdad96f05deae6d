#pragma once

// The login globals: who is signed in and how the suite reaches its application server. The load
// entry point writes the connection data; the base form's creation fills the user's data.

#include "framework/FrameworkExport.h"

#include <QString>
#include <QStringList>

// Filled by the base form's FormCreate from the server's login answer.
RULFEX_FRAMEWORK_EXPORT extern QString gStCodiUsua;
RULFEX_FRAMEWORK_EXPORT extern QString gStPassUsua; // in memory only; never logged or shown
RULFEX_FRAMEWORK_EXPORT extern QString gStCodiEmpr;
RULFEX_FRAMEWORK_EXPORT extern QString gStTipoUsuario;
RULFEX_FRAMEWORK_EXPORT extern bool gBoUsuaAudi;

// Load arguments.
RULFEX_FRAMEWORK_EXPORT extern QString gStProtocolo;
RULFEX_FRAMEWORK_EXPORT extern QString gStAliasCnx;
RULFEX_FRAMEWORK_EXPORT extern QString gStParSrv;
RULFEX_FRAMEWORK_EXPORT extern QString gStParUsu;
RULFEX_FRAMEWORK_EXPORT extern QString gStParPas; // in memory only; never logged or shown
RULFEX_FRAMEWORK_EXPORT extern QString gStParEmp;
RULFEX_FRAMEWORK_EXPORT extern QString gStParHpv;
RULFEX_FRAMEWORK_EXPORT extern QStringList gSlParams;
RULFEX_FRAMEWORK_EXPORT extern QString gStVersionCliente;
RULFEX_FRAMEWORK_EXPORT extern QString gStFechaCliente;

// Identifiers of the menu servers.
RULFEX_FRAMEWORK_EXPORT extern QString gStServerGUID;
RULFEX_FRAMEWORK_EXPORT extern QString gStServerName;
RULFEX_FRAMEWORK_EXPORT extern QString gStServerGUIDNet;
RULFEX_FRAMEWORK_EXPORT extern QString gStServerNameNet;
RULFEX_FRAMEWORK_EXPORT extern QString gStPublicKeyToken;

// The program code of the option that is open.
RULFEX_FRAMEWORK_EXPORT extern QString gStNombProg;
