#include "platform/report/preview/NameTypedFileDialog.h"

#include <QAbstractFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>

namespace {

// Icons and type names from the file's name (its extension) and the folder flag; the file itself
// is never opened.
class NameOnlyIconProvider final : public QAbstractFileIconProvider
{
public:
    using QAbstractFileIconProvider::icon;

    QIcon icon(const QFileInfo &info) const override
    {
        if (info.isDir())
            return icon(QAbstractFileIconProvider::Folder);
        const QIcon themed = QIcon::fromTheme(mimeType(info).iconName());
        return themed.isNull() ? icon(QAbstractFileIconProvider::File) : themed;
    }

    QString type(const QFileInfo &info) const override
    {
        if (info.isDir())
            return QStringLiteral("Carpeta");
        const QMimeType mime = mimeType(info);
        return mime.isDefault() ? QStringLiteral("Archivo") : mime.comment();
    }

private:
    QMimeType mimeType(const QFileInfo &info) const
    {
        return m_mimeTypes.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    }

    QMimeDatabase m_mimeTypes;
};

// One provider for every dialog of the process; it outlives them all (the dialogs' models look
// types up on a thread of their own that may still run while a dialog is destroyed).
NameOnlyIconProvider &sharedProvider()
{
    static NameOnlyIconProvider provider;
    return provider;
}

} // namespace

NameTypedFileDialog::NameTypedFileDialog(QWidget *parent, const QString &caption)
    : QFileDialog(parent, caption)
{
    // Set before the model reads its first folder, so that no file is ever typed otherwise.
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::DontUseCustomDirectoryIcons);
    setIconProvider(&sharedProvider());
}
