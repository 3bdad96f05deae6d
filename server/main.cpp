// rulfex-server: prepares and administers the menu server's database.

#include "platform/dataset/DataTypes.h"
#include "server/LogOutput.h"
#include "server/ServerCommands.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    rulfex::readLocalZoneOnce();
    QCoreApplication app(argc, argv);
    rulfex::server::installLogOutput();
    QTextStream in(stdin);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return rulfex::server::runServerCommand(app.arguments().mid(1), in, out, err);
}
