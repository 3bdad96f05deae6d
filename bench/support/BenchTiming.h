#pragma once

// Timing shared by the benchmarks: a part's samples in milliseconds, the first of them the cold
// run and the median of the others the warm figure.

#include <QList>

#include <functional>

// The middle sample (the upper one of an even count).
double median(QList<double> samples);

// How long `work` took, in milliseconds.
double timeMs(const std::function<void()> &work);

// Cold (first sample) and warm (median of the rest) of one part.
struct Figures
{
    QList<double> samples;
    double cold() const { return samples.value(0); }
    double warm() const { return samples.size() > 1 ? median(samples.mid(1)) : cold(); }
};
