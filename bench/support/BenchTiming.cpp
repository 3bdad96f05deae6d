/*
 * Sorts its own copy of the samples to pick the middle one, and times work with a QElapsedTimer.
 */
#include "bench/support/BenchTiming.h"

#include <QElapsedTimer>

#include <algorithm>

double median(QList<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.at(samples.size() / 2);
}

double timeMs(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e6;
}
