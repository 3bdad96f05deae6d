/*
 * Gives the login globals their single definition. The strings start empty, and gBoUsuaAudi starts
 * false, the value with which showSignedInUser keeps pnlAuditor hidden.
 */
#include "framework/Ugnnrmse.h"

QString gStCodiUsua;
QString gStPassUsua;
QString gStCodiEmpr;
QString gStTipoUsuario;
bool gBoUsuaAudi = false;

QString gStProtocolo;
QString gStAliasCnx;
QString gStParSrv;
QString gStParUsu;
QString gStParPas;
QString gStParEmp;
QString gStParHpv;
QStringList gSlParams;
QString gStVersionCliente;
QString gStFechaCliente;

QString gStServerGUID;
QString gStServerName;
QString gStServerGUIDNet;
QString gStServerNameNet;
QString gStPublicKeyToken;

QString gStNombProg;
