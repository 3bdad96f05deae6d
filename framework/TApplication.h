#pragma once

#include "framework/FormsExport.h"

#include <QApplication>

// The host's application object. It is the last line of defence of the event loop: an exception
// that leaves an event handler is caught in notify and its message is shown in an error box, so
// the program goes on. `Tag` carries the company code that the listing prints.
//
// The module also runs inside a host whose application is a plain QApplication: then the
// handlers connected with connectHandler still catch and show what they throw, and the static
// currentTag / setCurrentTag keep the tag on that application object.
class RULFEX_FORMS_EXPORT TApplication : public QApplication
{
    Q_OBJECT
    Q_PROPERTY(int Tag READ Tag WRITE setTag)
public:
    TApplication(int &argc, char **argv);
    ~TApplication() override;

    bool notify(QObject *receiver, QEvent *event) override;

    int Tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    // The application object when it is a TApplication, nullptr otherwise.
    static TApplication *instance();
    // The tag of whatever application object the process has; 0 without one.
    static int currentTag();
    static void setCurrentTag(int tag);

private:
    int m_tag = 0;
};
