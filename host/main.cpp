// rulfex-host: the suite's host program. It loads librulfex.so as the suite does, opens the
// option "Menu General" with the login data and shows the module's main window.

#include "framework/TApplication.h"
#include "host/HostOptions.h"
#include "host/HostWindow.h"
#include "host/ListingRun.h"
#include "platform/dataset/DataTypes.h"
#include "platform/dataset/Exception.h"

#include <QEvent>
#include <QFileInfo>
#include <QInputDialog>
#include <QLibraryInfo>
#include <QTextStream>
#include <QTimer>
#include <QTranslator>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

// 0 done, 1 refused, 2 bad usage, 3 could not run.
constexpr int exitRefused = 1;
constexpr int exitUsage = 2;
constexpr int exitCannotRun = 3;

int fail(const QString &message, int code = exitRefused)
{
    QTextStream(stderr) << "rulfex-host: " << message << Qt::endl;
    return code;
}

void setApplicationNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("rulfex"));
    QCoreApplication::setOrganizationName(QStringLiteral("rulfex"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RULFEX_VERSION));
}

QStringList argumentList(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// Reads the command line before any window system is touched, so that help, version and usage
// errors are answered without a display. Returns -1 when the host should go on and run.
int answerWithoutDisplay(int argc, char **argv, HostOptions &options)
{
    int count = argc;
    QCoreApplication core(count, argv);
    setApplicationNames();
    QString text;
    switch (parseHostOptions(argumentList(argc, argv), options, text)) {
    case HostRequest::Help:
    case HostRequest::Version:
        QTextStream(stdout) << text << Qt::flush;
        return 0;
    case HostRequest::BadUsage:
        return fail(text, exitUsage);
    case HostRequest::Run:
        break;
    }
    return -1;
}

bool hasDisplay()
{
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY")
        || qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

QString askPasswordOnTerminal(const QString &user)
{
    QTextStream out(stderr);
    out << QStringLiteral("Contraseña de %1: ").arg(user) << Qt::flush;
    termios saved {};
    const bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    QTextStream in(stdin);
    const QString password = in.readLine();
    if (tty)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    out << Qt::endl;
    return password;
}

// The password comes from RULFEX_PASSWORD or is asked for; never from the command line. On the
// embedded database a user without a password signs in with none.
QString obtainPassword(const HostOptions &options, bool interactive)
{
    if (qEnvironmentVariableIsSet("RULFEX_PASSWORD"))
        return qEnvironmentVariable("RULFEX_PASSWORD");
    if (options.protocol.compare(QLatin1String("local"), Qt::CaseInsensitive) == 0)
        return {};
    if (isatty(STDIN_FILENO))
        return askPasswordOnTerminal(options.user);
    if (interactive) {
        return QInputDialog::getText(nullptr,
                                     QStringLiteral("Rulfex"),
                                     QStringLiteral("Contraseña de %1:").arg(options.user),
                                     QLineEdit::Password);
    }
    return {};
}

// Calls `then` once, from the event loop, after the watched widget's first paint: what it grabs
// then is what the user sees, however long the window took to come up.
class FirstPaint : public QObject
{
public:
    FirstPaint(QObject &owner, QWidget &watched, std::function<void()> then)
        : QObject(&owner)
        , m_then(std::move(then))
    {
        watched.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_then) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, std::exchange(m_then, nullptr));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_then;
};

int saveScreenshot(HostWindow &window, const QString &path)
{
    try {
        window.openMenuGeneral();
    } catch (const rulfex::Exception &e) {
        return fail(e.message());
    }
    QWidget &shown = window.moduleWindow() ? *window.moduleWindow() : window;
    new FirstPaint(window, shown, [&window, path] {
        const bool saved = window.grab().save(path);
        window.closeMenuGeneral();
        if (!saved)
            QTextStream(stderr) << "rulfex-host: no se pudo guardar " << path << Qt::endl;
        QCoreApplication::exit(saved ? 0 : 1);
    });
    return TApplication::exec();
}

// Qt's own dialogs and boxes (files, printing, page setup, message-box buttons) speak Spanish, as
// the suite does; without the translation package they stay in English and the host goes on.
void installQtSpanish(QCoreApplication &app)
{
    auto *translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Spanish),
                         QStringLiteral("qtbase"),
                         QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace

// Qt wants a private runtime folder; without one (a script, a service) it warns on every start,
// which would add a line to the one-line errors of a listing run.
void ensureRuntimeFolder()
{
    if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
        return;
    const QByteArray folder = "/tmp/runtime-" + QByteArray::number(uint(getuid()));
    if (mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return;
    struct stat info
    {
    };
    if (stat(folder.constData(), &info) == 0 && info.st_uid == getuid()
        && (info.st_mode & 0777) == 0700)
        qputenv("XDG_RUNTIME_DIR", folder);
}

int main(int argc, char **argv)
{
    ensureRuntimeFolder();
    rulfex::readLocalZoneOnce();
    HostOptions options;
    if (const int answered = answerWithoutDisplay(argc, argv, options); answered >= 0)
        return answered;
    const bool listing = !options.listingPath.isEmpty();
    if (listing && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // a listing for scripts shows no window
    if (!listing && !hasDisplay())
        return fail(QStringLiteral("no hay pantalla (DISPLAY no está definido). Use xvfb-run, o "
                                   "--listing para escribir el listado sin ventanas."),
                    exitCannotRun);

    TApplication app(argc, argv);
    setApplicationNames();
    TApplication::setApplicationDisplayName(QStringLiteral("Rulfex")); // message-box titles
    installQtSpanish(app);

    QString error;
    if (options.demo) {
        options.server = prepareDemoDatabase(error);
        if (options.server.isEmpty())
            return fail(error, exitCannotRun);
    }

    HostWindow window(options, obtainPassword(options, !listing));
    if (!options.listingPath.isEmpty())
        return runListing(window, options.listingPath);
    if (!options.screenshotPath.isEmpty()) {
        window.show();
        return saveScreenshot(window, options.screenshotPath);
    }
    window.show();
    QTimer::singleShot(0, &window, [&window] {
        try {
            window.openMenuGeneral();
        } catch (const rulfex::Exception &e) {
            QTextStream(stderr) << "rulfex-host: " << e.message() << Qt::endl;
        }
    });
    return TApplication::exec();
}
