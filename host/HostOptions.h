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

enum class HostRequest { Run, Help, Version, BadUsage };

// Parses the arguments (the program name first). Help and Version put the text to print in
// `text`; BadUsage a one-line Spanish message. Needs only a QCoreApplication, so that help and
// version are answered without a display.
HostRequest parseHostOptions(const QStringList &arguments, HostOptions &options, QString &text);

// The demo database in the user's data folder, created and seeded on first use with the
// rulfex-server program found beside the host.
QString prepareDemoDatabase(QString &error);
