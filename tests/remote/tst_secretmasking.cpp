// Passwords of database URLs, masked wherever a URL is shown: in messages and, in place, in the
// program's arguments.

#include "platform/remote/SecretMasking.h"

#include <QTest>

#include <string>

class TstSecretMasking : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void masked_data();
    void masked();
    void maskedInPlace_data();
    void maskedInPlace();
};

void TstSecretMasking::masked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("user and password") << "postgresql://menu:Clave1@db.local:5432/rulfex"
                                       << "postgresql://menu:****@db.local:5432/rulfex";
    QTest::newRow("short scheme, capitals") << "POSTGRES://menu:Clave1@db/rulfex"
                                            << "POSTGRES://menu:****@db/rulfex";
    QTest::newRow("no password") << "postgresql://menu@db/rulfex"
                                 << "postgresql://menu@db/rulfex";
    QTest::newRow("empty password") << "postgresql://menu:@db/rulfex"
                                    << "postgresql://menu:@db/rulfex";
    QTest::newRow("no user information") << "postgresql://db:5432/rulfex"
                                         << "postgresql://db:5432/rulfex";
    QTest::newRow("password with a colon") << "postgresql://menu:a:b@db/rulfex"
                                           << "postgresql://menu:****@db/rulfex";
    QTest::newRow("password in the query")
        << "postgresql://menu@db/rulfex?sslmode=require&password=Clave1&connect_timeout=5"
        << "postgresql://menu@db/rulfex?sslmode=require&password=****&connect_timeout=5";
    QTest::newRow("at sign in the path is no user information") << "postgresql://db/rul@fex"
                                                                << "postgresql://db/rul@fex";
    QTest::newRow("inside a sentence")
        << "Base de datos lista: postgresql://menu:Ñandú-7@db/rulfex."
        << "Base de datos lista: postgresql://menu:****@db/rulfex.";
    QTest::newRow("two URLs") << "--db postgresql://a:x@h/d --otra postgres://b:y@h/d"
                              << "--db postgresql://a:****@h/d --otra postgres://b:****@h/d";
    QTest::newRow("a file path") << "/srv/menus.sqlite"
                                 << "/srv/menus.sqlite";
    QTest::newRow("scheme alone") << "postgresql://"
                                  << "postgresql://";
}

void TstSecretMasking::masked()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(rulfex::maskedSecrets(text), shown);
}

void TstSecretMasking::maskedInPlace_data()
{
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("URL") << QByteArray("postgresql://menu:Clave1@db/rulfex")
                         << QByteArray("postgresql://menu:******@db/rulfex");
    QTest::newRow("option with its value") << QByteArray("--db=postgres://m:pw@db/r?password=pw")
                                           << QByteArray("--db=postgres://m:**@db/r?password=**");
    QTest::newRow("other argument") << QByteArray("--listen") << QByteArray("--listen");
}

void TstSecretMasking::maskedInPlace()
{
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, shown);
    std::string buffer(argument.constData(), size_t(argument.size()));
    rulfex::maskSecretsInPlace(buffer.data());
    QCOMPARE(QByteArray(buffer.c_str()), shown);
}

QTEST_GUILESS_MAIN(TstSecretMasking)
#include "tst_secretmasking.moc"
