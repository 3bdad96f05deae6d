#pragma once

#include <QString>
#include <QStringList>

// What the host was asked to do on its command line. The password never comes from there: it is
// read from RULFEX_PASSWORD or asked for.
struct HostOptions
{
    QString protocol = QStringLiteral("local");
    QString server;
    QString alias;
    QString user;
    QString company;
    QString params;
    QString versionDate;
    QString modulePath;
    QString screenshotPath;
    QString listingPath;
    bool demo = false;
};

// Parses the arguments; on a fault returns false and sets `error` to a one-line message.
bool parseHostOptions(const QStringList &arguments, HostOptions &options, QString &error);

// The demo database in the user's data folder, created and seeded on first use with the
// rulfex-server program found beside the host.
QString prepareDemoDatabase(QString &error);
