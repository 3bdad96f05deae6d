// The load's parameter cutter on long lines, against the baseline a skilled engineer would write
// with the same library for blank-separated words: one QString::split over the line.
//
// Lines: one word of 1,000,000 characters; 200,000 short words; the same words with a quoted
// entry every tenth word. Each is cut cold (first run) and warm (median of the next runs); the
// result is checked against the expected entries. Prints the times and the ratio to the baseline
// (linear cutting keeps it a small constant, whatever the length).
//
// Run: build/bin/bench_parametros

#include "module/ParametrosCarga.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 7;

struct Line
{
    const char *name;
    QString text;
    qsizetype entries;
};

std::vector<Line> lines()
{
    QString quoted;
    for (int i = 0; i < 200000; ++i)
        quoted += i % 10 == 0 ? QStringLiteral("\"dos tres\" ") : QStringLiteral("uno ");
    return {
        {"una palabra de 1.000.000", QString(1000000, QLatin1Char('x')), 1},
        {"200.000 palabras", QStringLiteral("uno ").repeated(200000), 200000},
        {"200.000 con comillas", quoted, 200000},
    };
}

// Milliseconds of one call of `work`.
template<class Work> double timed(Work &&work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e6;
}

struct Figures
{
    double cold = 0;
    double warm = 0;
};

template<class Work> Figures measure(Work &&work)
{
    Figures figures;
    figures.cold = timed(work);
    std::vector<double> warm;
    for (int i = 0; i < kRuns; ++i)
        warm.push_back(timed(work));
    std::sort(warm.begin(), warm.end());
    figures.warm = warm[warm.size() / 2];
    return figures;
}

} // namespace

int main()
{
    int failures = 0;
    std::printf("%-26s %12s %12s %12s %12s %8s\n",
                "línea",
                "corte frío",
                "corte tibio",
                "split frío",
                "split tibio",
                "razón");
    for (const Line &line : lines()) {
        QStringList entries;
        const Figures cutter = measure([&] {
            QString text = line.text;
            CortarParametros(text, entries);
        });
        if (entries.size() != line.entries) {
            std::fprintf(stderr,
                         "%s: %lld entradas, se esperaban %lld\n",
                         line.name,
                         qlonglong(entries.size()),
                         qlonglong(line.entries));
            ++failures;
        }
        QStringList words;
        const Figures bare
            = measure([&] { words = line.text.split(QLatin1Char(' '), Qt::SkipEmptyParts); });
        std::printf("%-26s %9.2f ms %9.2f ms %9.2f ms %9.2f ms %8.2f\n",
                    line.name,
                    cutter.cold,
                    cutter.warm,
                    bare.cold,
                    bare.warm,
                    cutter.warm / std::max(bare.warm, 1e-3));
    }
    return failures == 0 ? 0 : 1;
}
