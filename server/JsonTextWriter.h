#pragma once

// JSON text written as it is produced, without a document of values in between: a file of a
// hundred thousand rows is written straight into its bytes. Compact, UTF-8, read back by any
// JSON reader (QJsonDocument included) as the values given.

#include "server/ServerExport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

namespace rulfex::server {

class RULFEX_SERVER_EXPORT JsonTextWriter
{
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();

    // The name of the next member of the object being written; its value follows.
    void key(const char *name); // ASCII

    void value(const QString &text);
    // Text already in UTF-8, as a database hands it out: written without a QString in between.
    // It must be valid UTF-8.
    void utf8Value(QByteArrayView text);
    void value(qint64 number);
    void value(double number); // not finite: null, as JSON has no such number
    void value(bool flag);
    void null();

    // The text written so far; the writer starts again empty.
    QByteArray take();

private:
    void beforeValue();
    void open(char bracket);
    void close(char bracket);

    QByteArray m_text;
    std::vector<bool> m_hasItems; // one per object or array open
    bool m_afterKey = false;
};

} // namespace rulfex::server
