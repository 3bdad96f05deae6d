/*
 * Runs "openssl req" to write a certificate and its private key into a temporary directory, which
 * is deleted with the object. make() has to succeed before cert(), key() and pem() have files to
 * point at, and the object must outlive their readers.
 */
#pragma once

// A throwaway self-signed certificate and its key, made by the openssl program, for the names in
// `altNames` (127.0.0.1 and localhost unless told).

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <string>

struct TestCertificate
{
    bool make(const QString &altNames = QStringLiteral("IP:127.0.0.1,DNS:localhost"))
    {
        const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (openssl.isEmpty() || !dir.isValid())
            return false;
        QProcess process;
        // "-nodes" leaves the key without a passphrase, so a server can load it with nobody there
        // to type one.
        process.start(openssl,
                      {QStringLiteral("req"),
                       QStringLiteral("-x509"),
                       QStringLiteral("-newkey"),
                       QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"),
                       QStringLiteral("-days"),
                       QStringLiteral("1"),
                       QStringLiteral("-subj"),
                       QStringLiteral("/CN=localhost"),
                       QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=") + altNames,
                       QStringLiteral("-keyout"),
                       key(),
                       QStringLiteral("-out"),
                       cert()});
        // waitForFinished is also false when the program could not start or took over a minute; a
        // crash and a non-zero exit code are ruled out separately.
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }
    QString cert() const { return dir.filePath(QStringLiteral("servidor.crt")); }
    QString key() const { return dir.filePath(QStringLiteral("servidor.key")); }
    std::string pem() const
    {
        // A missing or unreadable certificate gives an empty string.
        QFile file(cert());
        return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
    }

    QTemporaryDir dir;
};
