#pragma once

#include "framework/FormsExport.h"
#include "framework/MessageService.h"

#include <QList>
#include <QString>

// Stands in for the user at the message boxes while it lives: it keeps every message it is shown
// and answers confirmations with `confirmAnswer`. It puts back the handler it replaced when it
// dies. Meant for tests of the forms and of whatever shows messages.
class RULFEX_FORMS_EXPORT MessageRecorder
{
public:
    struct Message
    {
        MessageService::Kind kind;
        QString text;
    };

    explicit MessageRecorder(bool confirmAnswer = true);
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    const QList<Message> &messages() const { return m_messages; }
    int count() const { return int(m_messages.size()); }
    int count(MessageService::Kind kind) const;
    // The text of the last message, empty when there was none.
    QString lastText() const;
    void clear() { m_messages.clear(); }

    bool confirmAnswer = true;

private:
    QList<Message> m_messages;
    MessageService::Handler m_previous;
};
