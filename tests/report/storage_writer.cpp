// A second process on the same SQLite file, as another desk or rulfex-server would be: it opens
// the file through the storage, adds rows to the table notas, renames the first one and closes.
//
//     storage_writer DATABASE COUNT

#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace rulfex;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool ok = false;
    const int count = args.value(2).toInt(&ok);
    if (args.size() != 3 || !ok) {
        QTextStream(stderr) << "uso: storage_writer BASE CANTIDAD" << Qt::endl;
        return 2;
    }
    try {
        const std::unique_ptr<server::Storage> opened
            = server::openStorage(args.at(1), server::OpenMode::Existing);
        server::Storage &storage = *opened;
        for (int i = 0; i < count; ++i) {
            storage.execute(QStringLiteral("insert into notas (texto) values (:texto)"),
                            {{QStringLiteral("texto"),
                              FieldType::Unknown,
                              QStringLiteral("de otro proceso %1").arg(i)}});
        }
        storage.execute(QStringLiteral("update notas set texto = 'renombrada' where id = 1"));
    } catch (const Exception &e) {
        QTextStream(stderr) << e.message() << Qt::endl;
        return 1;
    }
    return 0;
}
