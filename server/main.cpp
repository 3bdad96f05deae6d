// rulfex-server: prepares and administers the menu server's database.

#include "server/ServerCommands.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    // With TZ unset glibc reads /etc/localtime again at each local-time conversion (one per date of
    // every row served).
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication app(argc, argv);
    QTextStream in(stdin);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return rulfex::server::runServerCommand(app.arguments().mid(1), in, out, err);
}
