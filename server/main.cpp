// rulfex-server: prepares and administers the menu server's database.

#include "platform/dataset/DataTypes.h"
#include "platform/remote/SecretMasking.h"
#include "server/LogOutput.h"
#include "server/ServerCommands.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    rulfex::readLocalZoneOnce();
    QCoreApplication app(argc, argv);
    rulfex::server::installLogOutput();
    const QStringList arguments = app.arguments().mid(1);
    // A password in a --db URL would stay in the process list for as long as `serve` runs; the
    // arguments were copied above, so the original is masked in place.
    for (int i = 1; i < argc; ++i)
        rulfex::maskSecretsInPlace(argv[i]);
    QTextStream in(stdin);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return rulfex::server::runServerCommand(arguments, in, out, err);
}
