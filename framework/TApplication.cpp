#include "framework/TApplication.h"
#include "framework/ConnectHandler.h"

namespace {

const char tagProperty[] = "Tag";

} // namespace

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

TApplication::~TApplication() = default;

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showCurrentException();
        return false;
    }
}

TApplication *TApplication::instance()
{
    return qobject_cast<TApplication *>(QCoreApplication::instance());
}

// On a TApplication the property is the Q_PROPERTY; on any other application object it is a
// dynamic property of the same name, so readers need not know which one they have.
int TApplication::currentTag()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app ? app->property(tagProperty).toInt() : 0;
}

void TApplication::setCurrentTag(int tag)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->setProperty(tagProperty, tag);
}
