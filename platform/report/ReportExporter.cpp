/*
 * Writes prepared pages as PDF, RTF, BMP or PNG. exportFile checks its arguments and then picks a
 * route: PDF and RTF go through one QSaveFile, bitmaps through a FileSet with a temporary file for
 * each page. A cancel travels back as false and ends as an empty list, while bad arguments and
 * failed writes travel as exceptions. paintPages works on any paged device, and writePdf only sets
 * up a QPdfWriter for it.
 */
#include "platform/report/ReportExporter.h"

#include "platform/dataset/Exception.h"
#include "platform/report/PageRenderer.h"
#include "platform/report/RtfWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTemporaryFile>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace rulfex::report::ReportExporter {

namespace {

// At 1200 dpi a millimetre is about 47 device units, the scale paintPages then works out from the
// writer.
constexpr int kPdfDpi = 1200;

[[noreturn]] void cannotWrite(const QString &path)
{
    const QFileInfo info(path);
    throw Exception(QStringLiteral("No se puede crear el archivo «%1»: la carpeta «%2» no existe o "
                                   "no se puede escribir en ella.")
                        .arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath())));
}

[[noreturn]] void writeFailed(const QString &path)
{
    throw Exception(QStringLiteral("No se pudo escribir el archivo «%1»; no se dejó ningún "
                                   "archivo a medias.")
                        .arg(QDir::toNativeSeparators(path)));
}

QPageLayout layoutFor(const QSizeF &sizeMm)
{
    // QPageSize describes upright paper and the Landscape orientation swaps its sides, so a wide
    // page is passed transposed: 297 x 210 mm becomes 210 x 297 plus Landscape and comes out 297
    // mm wide. The margins are zero because page items already include the template's margins in
    // their coordinates.
    const bool landscape = sizeMm.width() > sizeMm.height();
    const QPageSize size(landscape ? sizeMm.transposed() : sizeMm, QPageSize::Millimeter);
    return QPageLayout(size,
                       landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0),
                       QPageLayout::Millimeter);
}

bool reportProgress(const ExportProgress &progress, int done, int total)
{
    // An empty handler counts as a yes, so exports without one run to the end.
    return !progress || progress(done, total);
}

// One file written through a QSaveFile; commit() makes it appear.
bool writeSingle(const QString &path, const std::function<bool(QIODevice &)> &write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        cannotWrite(path);
    if (!write(file)) {
        file.cancelWriting();
        return false;
    }
    // QSaveFile remembers errors from earlier writes, so commit() fails for those as well as for a
    // failed rename.
    if (!file.commit())
        writeFailed(path);
    return true;
}

// Several files that must all appear or none: each is written to a temporary file beside its
// target, and all are renamed once every one is complete.
class FileSet
{
public:
    ~FileSet()
    {
        // An entry that still holds a temporary was not renamed, because of a cancel or an
        // exception, so its file is deleted. commit() resets temp for the entries it has put in
        // place.
        for (auto &f : m_files) {
            if (f.temp)
                f.temp->remove();
        }
    }

    QIODevice &create(const QString &target)
    {
        // The temporary lives in the target's own folder, so that the rename in commit() stays
        // within one file system.
        auto temp = std::make_unique<QTemporaryFile>(QFileInfo(target).absolutePath()
                                                     + QStringLiteral("/.rulfex-XXXXXX.part"));
        temp->setAutoRemove(true);
        if (!temp->open())
            cannotWrite(target);
        m_files.push_back({target, std::move(temp)});
        // The device is owned through a pointer, so this reference stays valid when m_files grows.
        return *m_files.back().temp;
    }

    void close(const QString &target)
    {
        // Works on the file created last, so each create() must be followed by its close() before
        // the next create(). Flushing first makes a full disk show up in error() here, before
        // anything is renamed.
        QFileDevice &device = *m_files.back().temp;
        device.flush();
        if (device.error() != QFileDevice::NoError)
            writeFailed(target);
        device.close();
    }

    QStringList commit()
    {
        QStringList written;
        // The mask can only be read by setting it, so it is put back at once. With a mask of 022
        // the file gets 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        for (auto &f : m_files) {
            // Temporary files are private; the exported page gets the permissions of any new file.
            ::chmod(QFile::encodeName(f.temp->fileName()).constData(), 0666 & ~mask);
            std::error_code error;
            std::filesystem::rename(
                f.temp->fileName().toStdString(), f.target.toStdString(), error);
            if (error)
                writeFailed(f.target);
            // The temporary name no longer exists after the rename, so automatic removal is
            // switched off before the object is destroyed.
            f.temp->setAutoRemove(false);
            f.temp.reset();
            written << f.target;
        }
        return written;
    }

private:
    struct File
    {
        QString target;
        std::unique_ptr<QTemporaryFile> temp;
    };
    std::vector<File> m_files;
};

QStringList writeBitmaps(const PreparedReport &report,
                         const QString &path,
                         ExportFormat format,
                         const ExportOptions &options,
                         const ExportProgress &progress)
{
    FileSet files;
    const char *imageFormat = format == ExportFormat::Bmp ? "BMP" : "PNG";
    for (int page = 0; page < report.pageCount(); ++page) {
        const QString target = bitmapPagePath(path, page);
        QIODevice &device = files.create(target);
        if (!renderPage(report, page, options.dpi).save(&device, imageFormat))
            writeFailed(target);
        files.close(target);
        // Returning here commits nothing: ~FileSet deletes the temporaries of the pages already
        // finished too.
        if (!reportProgress(progress, page + 1, report.pageCount()))
            return {};
    }
    return files.commit();
}

} // namespace

std::optional<ExportFormat> formatFromName(const QString &name)
{
    // Spaces, case and one leading dot are ignored, so " .PDF" gives Pdf. An unknown name gives
    // nullopt, not an error.
    QString n = name.trimmed().toLower();
    if (n.startsWith(u'.'))
        n.remove(0, 1);
    if (n == u"pdf")
        return ExportFormat::Pdf;
    if (n == u"bmp")
        return ExportFormat::Bmp;
    if (n == u"png")
        return ExportFormat::Png;
    if (n == u"rtf")
        return ExportFormat::Rtf;
    return std::nullopt;
}

std::optional<ExportFormat> formatFromPath(const QString &path)
{
    // Only the part after the last dot counts: "ventas.2.PNG" is Png.
    return formatFromName(QFileInfo(path).suffix());
}

QString suffix(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Pdf:
        return QStringLiteral("pdf");
    case ExportFormat::Bmp:
        return QStringLiteral("bmp");
    case ExportFormat::Png:
        return QStringLiteral("png");
    case ExportFormat::Rtf:
        return QStringLiteral("rtf");
    }
    return {};
}

QString bitmapPagePath(const QString &path, int page)
{
    if (page == 0)
        return path;
    const QFileInfo info(path);
    // The suffix is cut off by length, which keeps the folder and the rest of the name as given:
    // "a.b.png" for page 2 becomes "a.b-3.png". A path without a suffix just gets the number at
    // its end.
    const QString ending = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    const QString base = path.left(path.size() - ending.size());
    return QStringLiteral("%1-%2%3").arg(base).arg(page + 1).arg(ending);
}

QImage renderPage(const PreparedReport &report, int page, int dpi)
{
    // Pixels for each millimetre. A4 (210 x 297 mm) at 150 dpi gives 1240 x 1754 pixels; qMax
    // keeps a tiny page from producing an image with no pixels.
    const double pxPerMm = dpi / 25.4;
    const QSizeF size = report.pages.at(page).size;
    QImage image(qMax(1, qRound(size.width() * pxPerMm)),
                 qMax(1, qRound(size.height() * pxPerMm)),
                 QImage::Format_RGB32);
    // The resolution is stored with the image so that its physical size is not lost: 150 dpi is
    // 5906 dots a metre.
    const int dotsPerMeter = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    // A new QImage has uninitialised pixels, so the paper has to be filled before anything is
    // drawn.
    image.fill(Qt::white);
    QPainter painter(&image);
    PageRenderer(report).render(painter, page, pxPerMm);
    return image;
}

bool paintPages(const PreparedReport &report,
                QPagedPaintDevice &device,
                const ExportProgress &progress)
{
    PageRenderer renderer(report);
    // The first page's layout must be in place before painter.begin(), which starts that page. The
    // report must have at least one page; exportFile checks this for its own calls.
    device.setPageLayout(layoutFor(report.pages.front().size));
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    const double pxPerMm = device.logicalDpiX() / 25.4;
    for (int page = 0; page < report.pageCount(); ++page) {
        if (page > 0) {
            // A layout applies from the next page on, so it is set before newPage().
            device.setPageLayout(layoutFor(report.pages[page].size));
            device.newPage();
        }
        renderer.render(painter, page, pxPerMm);
        if (!reportProgress(progress, page + 1, report.pageCount())) {
            painter.end();
            return false;
        }
    }
    return painter.end();
}

bool writePdf(const PreparedReport &report, QIODevice &device, const ExportProgress &progress)
{
    QPdfWriter writer(&device);
    writer.setResolution(kPdfDpi);
    writer.setCreator(QStringLiteral("Rulfex"));
    writer.setTitle(report.title);
    return paintPages(report, writer, progress);
}

QStringList exportFile(const PreparedReport &report,
                       const QString &path,
                       ExportFormat format,
                       const ExportOptions &options,
                       const ExportProgress &progress)
{
    if (report.isEmpty())
        throw Exception(QStringLiteral("No hay páginas preparadas para exportar."));
    // fileName() is empty for a path that ends in a slash, such as "salida/".
    if (path.trimmed().isEmpty() || QFileInfo(path).fileName().isEmpty())
        throw Exception(QStringLiteral("Falta el nombre del archivo de destino."));
    if (QFileInfo(path).isDir())
        throw Exception(QStringLiteral("«%1» es una carpeta, no un archivo.")
                            .arg(QDir::toNativeSeparators(path)));
    switch (format) {
    case ExportFormat::Pdf:
        if (!writeSingle(path, [&](QIODevice &d) { return writePdf(report, d, progress); }))
            return {};
        return {path};
    case ExportFormat::Rtf:
        if (!writeSingle(path, [&](QIODevice &d) { return RtfWriter::write(report, d, progress); }))
            return {};
        return {path};
    case ExportFormat::Bmp:
    case ExportFormat::Png:
        // Only bitmaps use the resolution. The upper limit matters for memory: A4 at 1200 dpi is
        // already 9921 x 14031 pixels of four bytes.
        if (options.dpi < 10 || options.dpi > 1200)
            throw Exception(QStringLiteral("La resolución de las imágenes debe estar entre 10 y "
                                           "1200 ppp."));
        return writeBitmaps(report, path, format, options, progress);
    }
    return {};
}

} // namespace rulfex::report::ReportExporter
