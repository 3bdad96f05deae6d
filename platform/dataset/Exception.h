#pragma once

#include "platform/dataset/DatasetExport.h"

#include <QString>

#include <exception>

namespace rulfex {

// A refusal: the system reports every failure as an exception carrying a fixed sentence in the
// user's language. Handlers let it travel up to the application-level handler, which shows it.
class RULFEX_DATASET_EXPORT Exception : public std::exception
{
public:
    explicit Exception(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toUtf8())
    {
    }

    ~Exception() override; // out of line: one type identity for every library that throws it

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace rulfex
