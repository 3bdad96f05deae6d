// The real listing path against the bare one, each as a whole program run, everything included:
//
// - real: `rulfex-host --server FILE --user OPERA --listing FILE.pdf` on a SQLite database of 200
//   groups x 150 nodes (process start, module load, sign-in, data module, engine, PDF);
// - bare: this program started again with --bare: sqlite3 reads the same rows (the company, the
//   groups, each group's nodes with one kept statement) and a QPainter on a QPdfWriter paints the
//   same texts, page by page, with the logo on every page.
//
// Cold is each path's first run, warm the median of the following runs; the bare run prints its
// parts (read, paint and write) apart. Both PDFs are checked with pdftotext: every group and
// every node code is in them. Peak memory: the host's listing of 100,000 nodes and the bare run
// on the same database, each measured as the peak resident size of a child process.
//
// Run: build-release/bin/bench_host_listing [--smoke]. Exit 0 when the results checked out, 1 when
// one did not, 3 when the benchmark could not run.

#include "bench/support/BenchTiming.h"
#include "tests/support/TestBackend.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTime>

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

struct Size
{
    int groups;
    int nodesPerGroup;
};

// -- The database

QByteArray logoPng()
{
    QImage logo(240, 120, QImage::Format_RGB32);
    logo.fill(QColor(20, 60, 140));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    return bytes;
}

void must(bool ok, const QString &what, const QString &error)
{
    if (!ok)
        throw std::runtime_error((what + QStringLiteral(": ") + error).toStdString());
}

// Areas of ten submenus each, then program entries under the submenus, up to the group's size.
void fillDatabase(TestBackend &backend, const Size &size)
{
    QString error;
    must(backend.exec(QStringLiteral("insert into GN_EMPRE (COD_EMPR, INI_EMPR, NOM_EMPR, "
                                     "BMP_REPO, NIT_EMPR, PAI_EMPR, EMP_DEFA) values "
                                     "(1, 'PRUEBAS', 'COMPANIA DE PRUEBAS S.A.', ?, 900123456, "
                                     "57, 'S')"),
                      {logoPng()},
                      &error),
         QStringLiteral("empresa"),
         error);
    must(backend.exec(QStringLiteral("insert into gn_modul (cod_modu, nom_modu, ins_modu) values "
                                     "(10, 'VENTAS', 'S')"),
                      &error)
             && backend.exec(QStringLiteral("insert into gn_progr (cod_prog, nom_prog, cod_modu) "
                                            "values ('FAC01', 'Facturas', 10)"),
                             &error),
         QStringLiteral("programas"),
         error);
    QSqlDatabase db = backend.sql();
    db.transaction();
    for (int g = 1; g <= size.groups; ++g) {
        must(backend.exec(QStringLiteral("insert into gn_gusua (cod_gusu, nom_gusu) values (?, ?)"),
                          {g, QStringLiteral("GRUPO%1").arg(g, 4, 10, QLatin1Char('0'))},
                          &error),
             QStringLiteral("grupo"),
             error);
        QList<QStringList> rows;
        for (int n = 0; n < size.nodesPerGroup; ++n) {
            const int areas = std::max(1, size.nodesPerGroup / 15);
            QString code, parent;
            QVariant program;
            if (n < areas) {
                code = QStringLiteral("%1").arg(n + 1, 3, 10, QLatin1Char('0'));
                parent = QStringLiteral("0");
            } else {
                const int k = n - areas;
                parent = QStringLiteral("%1").arg(k % areas + 1, 3, 10, QLatin1Char('0'));
                code = parent + QStringLiteral("%1").arg(k / areas + 1, 3, 10, QLatin1Char('0'));
                program = QStringLiteral("FAC01");
            }
            must(backend.exec(
                     QStringLiteral("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, "
                                    "cod_nodo, cod_prog) values (?, ?, ?, ?, ?)"),
                     {g, code, QStringLiteral("OPCION %1 G%2").arg(code).arg(g), parent, program},
                     &error),
                 QStringLiteral("nodo"),
                 error);
        }
    }
    db.commit();
    must(backend.addUser(QStringLiteral("OPERA"), 1, false, error, QStringLiteral("AD")),
         QStringLiteral("usuario"),
         error);
}

// -- The bare program

class Sqlite
{
public:
    explicit Sqlite(const QString &path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr)
            != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }
    ~Sqlite() { sqlite3_close(m_db); }
    Sqlite(const Sqlite &) = delete;
    Sqlite &operator=(const Sqlite &) = delete;

    using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)>;
    Statement prepare(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        return Statement(statement, &sqlite3_finalize);
    }

    static QString text(sqlite3_stmt *statement, int column)
    {
        return QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
            sqlite3_column_bytes(statement, column));
    }

private:
    sqlite3 *m_db = nullptr;
};

struct BareGroup
{
    QString code;
    QString name;
    QList<QStringList> nodes; // code, name, parent, program
};

struct BareData
{
    QString company;
    QString nit;
    QImage logo;
    QList<BareGroup> groups;
};

BareData readBare(const QString &path)
{
    Sqlite db(path);
    BareData data;
    auto company = db.prepare(
        "select NOM_EMPR, NIT_EMPR, BMP_REPO from GN_EMPRE where EMP_DEFA = 'S' limit 1");
    if (sqlite3_step(company.get()) == SQLITE_ROW) {
        data.company = Sqlite::text(company.get(), 0).trimmed();
        data.nit = QString::number(sqlite3_column_double(company.get(), 1), 'f', 0);
        data.logo.loadFromData(static_cast<const uchar *>(sqlite3_column_blob(company.get(), 2)),
                               sqlite3_column_bytes(company.get(), 2));
    }
    auto groups = db.prepare("select cod_gusu, nom_gusu from gn_gusua order by cod_gusu");
    auto nodes = db.prepare("select cod_menu, nom_menu, cod_nodo, cod_prog from gn_gmenu "
                            "where cod_gusu = ?1 order by cod_nodo, cod_menu");
    while (sqlite3_step(groups.get()) == SQLITE_ROW) {
        BareGroup group {Sqlite::text(groups.get(), 0), Sqlite::text(groups.get(), 1), {}};
        sqlite3_reset(nodes.get());
        sqlite3_bind_int(nodes.get(), 1, sqlite3_column_int(groups.get(), 0));
        while (sqlite3_step(nodes.get()) == SQLITE_ROW)
            group.nodes.append({Sqlite::text(nodes.get(), 0),
                                Sqlite::text(nodes.get(), 1),
                                Sqlite::text(nodes.get(), 2),
                                Sqlite::text(nodes.get(), 3)});
        data.groups.append(group);
    }
    return data;
}

// Letter pages, 10 mm margins, a header with the logo and the company, a column header, each
// group's heading, its rows and its count, and a footer; the same texts the listing prints.
class BarePainter
{
public:
    BarePainter(const QString &path, const BareData &data)
        : m_writer(path)
        , m_data(data)
    {
        m_writer.setResolution(600);
        m_writer.setCreator(QStringLiteral("Rulfex"));
        m_writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter),
                                           QPageLayout::Portrait,
                                           QMarginsF(0, 0, 0, 0),
                                           QPageLayout::Millimeter));
        if (!m_painter.begin(&m_writer))
            throw std::runtime_error("no se pudo abrir el PDF del camino directo");
        m_bold = QFont(QStringLiteral("Liberation Sans"));
        m_bold.setPointSizeF(8);
        m_bold.setBold(true);
        m_plain = QFont(QStringLiteral("Liberation Sans"));
        m_plain.setPointSizeF(7);
        m_date = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
        m_time = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    }

    void paint()
    {
        startPage();
        for (const BareGroup &group : m_data.groups) {
            room(8);
            text(m_bold, 1, QStringLiteral("GRUPO :"));
            text(m_bold, 20, group.code);
            text(m_bold, 40, group.name);
            m_y += 6;
            for (const QStringList &node : group.nodes) {
                room(4);
                text(m_plain, 1, node.at(0));
                text(m_plain, 30, node.at(1));
                text(m_plain, 110, node.at(2));
                text(m_plain, 150, node.at(3));
                m_y += 4;
            }
            room(5);
            text(m_bold, 100, QStringLiteral("Número de Registros de Detalle:"));
            text(m_bold, 160, QString::number(group.nodes.size()));
            m_y += 5;
        }
        footer();
        m_painter.end();
    }

    int pages() const { return m_page; }

private:
    static constexpr double kPxPerMm = 600 / 25.4;
    static constexpr double kLeft = 10;
    static constexpr double kBottom = 279.4 - 10 - 8;

    void text(const QFont &font, double x, const QString &value)
    {
        if (m_painter.font() != font)
            m_painter.setFont(font);
        m_painter.drawText(QPointF(kLeft + x, m_y + 3) * kPxPerMm, value);
    }

    void startPage()
    {
        ++m_page;
        m_y = 10;
        m_painter.drawImage(QRectF(QPointF(kLeft, m_y) * kPxPerMm, QSizeF(40, 20) * kPxPerMm),
                            m_data.logo);
        text(m_bold, 40, m_data.company);
        text(m_bold, 100, QStringLiteral("NIT: ") + m_data.nit);
        text(m_bold, 160, QStringLiteral("Página: %1").arg(m_page));
        m_y += 5;
        text(m_bold, 40, QStringLiteral("MENU DE USUARIOS"));
        text(m_bold, 160, QStringLiteral("Fecha: ") + m_date);
        m_y += 5;
        text(m_bold, 40, QStringLiteral("Descripción de Menus"));
        text(m_bold, 160, QStringLiteral("Hora: ") + m_time);
        m_y += 16;
        m_painter.drawLine(QPointF(kLeft, m_y) * kPxPerMm, QPointF(kLeft + 196, m_y) * kPxPerMm);
        m_y += 1;
        text(m_bold, 1, QStringLiteral("CODIGO"));
        text(m_bold, 30, QStringLiteral("NOMBRE"));
        text(m_bold, 110, QStringLiteral("NODO"));
        text(m_bold, 150, QStringLiteral("PROGRAMA"));
        m_y += 6;
    }

    void footer()
    {
        m_y = kBottom + 2;
        text(m_plain, 1, QStringLiteral("Zanfor: ZGnMenu"));
        text(m_plain, 80, QStringLiteral("Usuario: OPERA"));
    }

    void room(double height)
    {
        if (m_y + height <= kBottom)
            return;
        footer();
        m_writer.newPage();
        startPage();
    }

    QPdfWriter m_writer;
    QPainter m_painter;
    const BareData &m_data;
    QFont m_bold;
    QFont m_plain;
    QString m_date;
    QString m_time;
    int m_page = 0;
    double m_y = 0;
};

int runBare(const QString &database, const QString &pdf)
{
    QElapsedTimer clock;
    clock.start();
    const BareData data = readBare(database);
    const double read = double(clock.nsecsElapsed()) / 1e6;
    BarePainter painter(pdf, data);
    painter.paint();
    const double total = double(clock.nsecsElapsed()) / 1e6;
    std::printf("read %.1f paint %.1f pages %d\n", read, total - read, painter.pages());
    return 0;
}

// -- Running the two paths

struct RunResult
{
    double ms = 0;
    long peakKb = 0;
    QByteArray out;
};

// Runs a program to its end as its own child (fork and exec), so that its peak resident size is
// its own and nobody else's.
RunResult runChild(const QString &program, const QStringList &arguments)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe");
    QList<QByteArray> args {QFile::encodeName(program)};
    for (const QString &a : arguments)
        args.append(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    QElapsedTimer clock;
    clock.start();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execv(argv.front(), argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    RunResult result;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.out.append(buffer, got);
    close(pipeFds[0]);
    int status = 0;
    rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        throw std::runtime_error("wait4");
    result.ms = double(clock.nsecsElapsed()) / 1e6;
    result.peakKb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(
            QStringLiteral("%1 terminó con %2").arg(program).arg(status).toStdString());
    return result;
}

// Group names and node codes that pdftotext finds in a PDF.
QString pdfText(const QString &pdf)
{
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    if (!tool.waitForFinished(120000) || tool.exitCode() != 0)
        throw std::runtime_error("pdftotext no pudo leer el PDF");
    return QString::fromUtf8(tool.readAllStandardOutput());
}

bool holdsEverything(const QString &pdf, const Size &size)
{
    const QString text = pdfText(pdf);
    const QStringList list
        = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    const QSet<QString> words(list.begin(), list.end());
    for (int g = 1; g <= size.groups; ++g) {
        if (!words.contains(QStringLiteral("GRUPO%1").arg(g, 4, 10, QLatin1Char('0'))))
            return false;
    }
    // Every row's name carries its code and group: count them.
    static const QRegularExpression rowName(QStringLiteral("OPCION \\d+ G\\d+"));
    qsizetype rows = 0;
    for (auto it = rowName.globalMatch(text); it.hasNext(); it.next())
        ++rows;
    return rows == qsizetype(size.groups) * size.nodesPerGroup;
}

struct Paths
{
    QString host;
    QString self;
    QTemporaryDir out;
};

RunResult hostListing(Paths &paths, const QString &database, const QString &pdf)
{
    QFile::remove(pdf);
    return runChild(paths.host,
                    {QStringLiteral("--server"),
                     database,
                     QStringLiteral("--user"),
                     QStringLiteral("OPERA"),
                     QStringLiteral("--listing"),
                     pdf});
}

RunResult bareListing(Paths &paths, const QString &database, const QString &pdf)
{
    QFile::remove(pdf);
    return runChild(paths.self, {QStringLiteral("--bare"), database, pdf});
}

std::unique_ptr<TestBackend> makeDatabase(const Size &size)
{
    auto backend = std::make_unique<TestBackend>(TestBackend::Kind::LocalSqlite);
    QString error;
    must(backend->start(error), QStringLiteral("base de datos"), error);
    fillDatabase(*backend, size);
    return backend;
}

bool timeListing(Paths &paths, const Size &size, int runs)
{
    const std::unique_ptr<TestBackend> backend = makeDatabase(size);
    const QString hostPdf = paths.out.filePath(QStringLiteral("host.pdf"));
    const QString barePdf = paths.out.filePath(QStringLiteral("bare.pdf"));
    QList<double> host, bare, bareRead, barePaint;
    for (int run = 0; run < runs; ++run) {
        host.append(hostListing(paths, backend->database(), hostPdf).ms);
        const RunResult b = bareListing(paths, backend->database(), barePdf);
        bare.append(b.ms);
        double read = 0, paint = 0;
        std::sscanf(b.out.constData(), "read %lf paint %lf", &read, &paint);
        bareRead.append(read);
        barePaint.append(paint);
    }
    const bool hostOk = holdsEverything(hostPdf, size);
    const bool bareOk = holdsEverything(barePdf, size);
    const auto warm = [](const QList<double> &s) {
        return median(s.mid(1));
    };
    std::printf("listing of %d groups x %d nodes to PDF, whole program runs (ms; warm = median of"
                " %d runs after the first)\n",
                size.groups,
                size.nodesPerGroup,
                runs - 1);
    std::printf("  rulfex-host --listing: %8.1f warm, %8.1f cold%s\n",
                warm(host),
                host.first(),
                hostOk ? "" : "  (PDF INCOMPLETE)");
    std::printf("  bare sqlite3+QPainter: %8.1f warm, %8.1f cold (in process: read %.1f, paint "
                "and write %.1f)%s\n",
                warm(bare),
                bare.first(),
                warm(bareRead),
                warm(barePaint),
                bareOk ? "" : "  (PDF INCOMPLETE)");
    std::printf("  ratio: %.2f warm, %.2f cold (target under 1.5)\n",
                warm(host) / warm(bare),
                host.first() / bare.first());
    return hostOk && bareOk;
}

bool peakMemory(Paths &paths, const Size &size)
{
    const std::unique_ptr<TestBackend> backend = makeDatabase(size);
    const QString hostPdf = paths.out.filePath(QStringLiteral("peak-host.pdf"));
    const QString barePdf = paths.out.filePath(QStringLiteral("peak-bare.pdf"));
    const RunResult host = hostListing(paths, backend->database(), hostPdf);
    const RunResult bare = bareListing(paths, backend->database(), barePdf);
    const bool ok = holdsEverything(hostPdf, size);
    std::printf("peak memory, listing of %d nodes: rulfex-host %.1f MB (%.0f ms), bare %.1f MB "
                "(%.0f ms)%s\n",
                size.groups * size.nodesPerGroup,
                double(host.peakKb) / 1024.0,
                host.ms,
                double(bare.peakKb) / 1024.0,
                bare.ms,
                ok ? "" : "  (PDF INCOMPLETE)");
    return ok;
}

int runBenchmark(bool smoke)
{
    Paths paths;
    if (!paths.out.isValid())
        throw std::runtime_error("no hay carpeta temporal");
    const QDir bin(QCoreApplication::applicationDirPath());
    paths.host = bin.filePath(QStringLiteral("rulfex-host"));
    paths.self = QCoreApplication::applicationFilePath();
    const QString runtime = paths.out.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("RULFEX_PASSWORD");

    if (smoke)
        return timeListing(paths, {3, 20}, 2) ? 0 : 1;
    bool ok = timeListing(paths, {200, 150}, 6);
    ok = peakMemory(paths, {200, 500}) && ok;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();
    try {
        if (arguments.value(0) == u"--bare" && arguments.size() == 3) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            QGuiApplication app(argc, argv);
            return runBare(arguments.at(1), arguments.at(2));
        }
        QCoreApplication app(argc, argv);
        return runBenchmark(arguments.contains(QStringLiteral("--smoke")));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_host_listing: %s\n", error.what());
        return 3;
    }
}
