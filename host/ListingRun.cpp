#include "host/ListingRun.h"

#include "host/HostWindow.h"
#include "platform/dataset/Exception.h"
#include "platform/remote/AppServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTextStream>
#include <QTimer>

namespace {

constexpr int exitRefused = 1;
constexpr int exitCannotRun = 3; // the server or the database could not be reached

int fail(const QString &message, int code = exitRefused)
{
    QTextStream(stderr) << "rulfex-host: " << message.simplified() << Qt::endl;
    return code;
}

// A listing for scripts says one line when it fails: the toolkit's own notices (about the
// window-less platform, for instance) are not passed on while it runs.
class QuietToolkit
{
public:
    QuietToolkit()
        : m_previous(qInstallMessageHandler(&QuietToolkit::handle))
    {
    }
    ~QuietToolkit() { qInstallMessageHandler(m_previous); }
    QuietToolkit(const QuietToolkit &) = delete;
    QuietToolkit &operator=(const QuietToolkit &) = delete;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            QTextStream(stderr) << "rulfex-host: " << message << Qt::endl;
        Q_UNUSED(context)
    }

    QtMessageHandler m_previous;
};

struct ListingOutcome
{
    bool done = false;
    bool ok = false;
    QString error;
};

// Waits for the preview the listing command opens, asks it for the file and closes it.
void exportFromPreview(const QString &path, ListingOutcome &outcome, QElapsedTimer clock)
{
    QWidget *preview = QApplication::activeModalWidget();
    // A long preparation shows its progress first; the preview comes after it.
    if (!preview || qobject_cast<QProgressDialog *>(preview)) {
        if (clock.elapsed() > 120000) {
            outcome = {true, false, QStringLiteral("el listado no abrió su vista previa.")};
            return;
        }
        QTimer::singleShot(20,
                           [path, &outcome, clock] { exportFromPreview(path, outcome, clock); });
        return;
    }
    // The command failed before its preview could open: its message box says why.
    if (auto *box = qobject_cast<QMessageBox *>(preview)) {
        const QString message = box->text().simplified();
        box->close();
        outcome = {true, false, message};
        return;
    }
    bool ok = false;
    const bool invoked = QMetaObject::invokeMethod(preview,
                                                   "exportTo",
                                                   Qt::DirectConnection,
                                                   Q_RETURN_ARG(bool, ok),
                                                   Q_ARG(QString, path),
                                                   Q_ARG(QString, QString()));
    QString error;
    if (!invoked)
        error = QStringLiteral("la vista previa no permite exportar.");
    else if (!ok)
        error = preview->property("lastError").toString();
    preview->close();
    outcome = {true, invoked && ok, error};
}

} // namespace

int runListing(HostWindow &window, const QString &path)
{
    const QuietToolkit quiet;
    const QString suffix = QFileInfo(path).suffix().toLower();
    static const QStringList formats {
        QStringLiteral("pdf"), QStringLiteral("bmp"), QStringLiteral("png"), QStringLiteral("rtf")};
    if (!formats.contains(suffix))
        return fail(QStringLiteral("formato de listado no reconocido: \"%1\" (use .pdf, .bmp, "
                                   ".png o .rtf).")
                        .arg(path));
    try {
        window.openMenuGeneral();
    } catch (const rulfex::ServerUnreachable &e) {
        return fail(e.message(), exitCannotRun);
    } catch (const rulfex::Exception &e) {
        return fail(e.message());
    }
    auto *button
        = window.moduleWindow()->findChild<QAbstractButton *>(QStringLiteral("spbReporte"));
    if (!button) {
        window.closeMenuGeneral();
        return fail(QStringLiteral("el módulo no tiene el botón de reporte."));
    }
    ListingOutcome outcome;
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(0, [path, &outcome, clock] { exportFromPreview(path, outcome, clock); });
    button->click(); // returns when the preview is closed
    window.closeMenuGeneral();
    if (!outcome.done)
        return fail(QStringLiteral("el listado no se pudo generar."));
    if (!outcome.ok)
        return fail(outcome.error.isEmpty() ? QStringLiteral("no se pudo escribir %1.").arg(path)
                                            : outcome.error);
    return 0;
}
