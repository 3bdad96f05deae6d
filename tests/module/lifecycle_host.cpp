// A host reduced to the calls whose order matters: it loads librulfex.so with QLibrary, runs the
// steps named on its command line and then lets its event loop quit. The test that starts it
// looks only at how it ended.
//
//     lifecycle_host LIBRARY DATABASE STEP...    STEP: load, unload, dlclose, resize

#include "framework/TApplication.h"
#include "module/Rulfex.h"

#include <QLibrary>
#include <QTextStream>
#include <QTimer>

namespace {

using LoadW = decltype(&::ZqLoadDllW);
using Unload = decltype(&::ZqUnLoadDll);
using Resize = decltype(&::CambiarTamano);

const char16_t *utf16(const QString &text)
{
    return reinterpret_cast<const char16_t *>(text.utf16());
}

} // namespace

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    const QStringList args = TApplication::arguments();
    if (args.size() < 3) {
        QTextStream(stderr) << "uso: lifecycle_host BIBLIOTECA BASE PASO..." << Qt::endl;
        return 2;
    }
    QLibrary library(args.at(1));
    if (!library.load()) {
        QTextStream(stderr) << library.errorString() << Qt::endl;
        return 3;
    }
    const QString protocol = QStringLiteral("local");
    const QString alias = QStringLiteral("MENU");
    const QString user = QStringLiteral("ADMIN");
    const QString none;
    const QString company = QStringLiteral("1");
    const QString version = QStringLiteral("6.1.0;2024-05-01");
    for (const QString &step : args.mid(3)) {
        if (step == QLatin1String("load")) {
            auto load = reinterpret_cast<LoadW>(library.resolve("ZqLoadDllW"));
            load(0,
                 utf16(protocol),
                 utf16(alias),
                 utf16(args.at(2)),
                 utf16(user),
                 utf16(none),
                 utf16(company),
                 utf16(none),
                 utf16(version));
        } else if (step == QLatin1String("unload")) {
            reinterpret_cast<Unload>(library.resolve("ZqUnLoadDll"))();
        } else if (step == QLatin1String("resize")) {
            reinterpret_cast<Resize>(library.resolve("CambiarTamano"))(800, 600);
        } else if (step == QLatin1String("dlclose")) {
            if (!library.unload()) {
                QTextStream(stderr) << library.errorString() << Qt::endl;
                return 3;
            }
        } else {
            QTextStream(stderr) << "paso desconocido: " << step << Qt::endl;
            return 2;
        }
    }
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return TApplication::exec();
}
