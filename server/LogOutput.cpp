/*
 * Sets up logging in two independent parts: the form of each line, through a Qt message handler,
 * and the choice of lines, through category filter rules. A level given as text passes through
 * logLevelFromText() to become the QtMsgType that applyLogLevel() takes.
 */
#include "server/LogOutput.h"
#include "server/CommandLine.h"

#include <QLoggingCategory>

#include <cstdio>

namespace rulfex::server {

namespace {

void journalHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Prefix, text and line break are built as one buffer and written with one call, so the
    // priority stays at the head of its line.
    const QByteArray line = "<" + QByteArray::number(journalPriority(type)) + ">"
        + qFormatLogMessage(type, context, message).toUtf8() + "\n";
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void installLogOutput()
{
    if (qEnvironmentVariableIsSet("JOURNAL_STREAM"))
        qInstallMessageHandler(journalHandler);
}

int journalPriority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    }
    // Reached only by a value outside the enum, which is filed as info.
    return 6;
}

QtMsgType logLevelFromText(const QString &text)
{
    // Case and outer spaces do not matter, so " Warning " is accepted; the error quotes the text
    // as it was given.
    const QString level = text.trimmed().toLower();
    if (level == QLatin1String("debug"))
        return QtDebugMsg;
    if (level == QLatin1String("info"))
        return QtInfoMsg;
    if (level == QLatin1String("warning"))
        return QtWarningMsg;
    if (level == QLatin1String("error"))
        return QtCriticalMsg;
    throw UsageError(
        QStringLiteral("Nivel de registro no válido: %1 (use debug, info, warning o error).")
            .arg(text));
}

void applyLogLevel(QtMsgType level)
{
    // QtMsgType's values are not in order of severity: info comes after critical.
    const auto severity = [](QtMsgType type) {
        switch (type) {
        case QtDebugMsg:
            return 0;
        case QtInfoMsg:
            return 1;
        case QtWarningMsg:
            return 2;
        case QtCriticalMsg:
            return 3;
        case QtFatalMsg:
            return 4;
        }
        return 1;
    };
    const int minimum = severity(level);
    QStringList rules;
    // Each type gets an explicit true or false: for warning, debug and info are switched off,
    // warning and critical on. Fatal messages get no rule.
    for (const auto &[name, type] : {std::pair {"debug", QtDebugMsg},
                                     std::pair {"info", QtInfoMsg},
                                     std::pair {"warning", QtWarningMsg},
                                     std::pair {"critical", QtCriticalMsg}})
        rules.append(
            QStringLiteral("rulfex.server.*.%1=%2")
                .arg(QLatin1String(name),
                     severity(type) >= minimum ? QStringLiteral("true") : QStringLiteral("false")));
    QLoggingCategory::setFilterRules(rules.join(QLatin1Char('\n')));
}

} // namespace rulfex::server
