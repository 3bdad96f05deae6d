/*
 * Installs a message handler for its own lifetime that records each message and answers it without
 * a box.
 */
#include "framework/MessageRecorder.h"

#include <algorithm>

MessageRecorder::MessageRecorder(bool answer)
    : confirmAnswer(answer)
{
    // The handler captures this object, and each recorder restores its predecessor, so nested
    // recorders must die in reverse order of creation.
    m_previous = MessageService::setHandler([this](MessageService::Kind kind, const QString &text) {
        m_messages.append({kind, text});
        return kind == MessageService::Kind::Confirmation ? confirmAnswer : true;
    });
}

MessageRecorder::~MessageRecorder()
{
    MessageService::setHandler(std::move(m_previous));
}

int MessageRecorder::count(MessageService::Kind kind) const
{
    return int(std::count_if(m_messages.cbegin(), m_messages.cend(), [kind](const Message &m) {
        return m.kind == kind;
    }));
}

QString MessageRecorder::lastText() const
{
    return m_messages.isEmpty() ? QString() : m_messages.constLast().text;
}
