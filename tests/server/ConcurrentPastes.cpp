/*
 * Runs the same branch copy from two threads at once, so that tests can see how pastes under one
 * parent get along. Each thread opens its own storage and writes only to its own slots of the
 * shared result, so no lock is needed. The result is read after both threads have been waited for.
 */
#include "tests/server/ConcurrentPastes.h"

#include "server/MenuRestructure.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QThread>

using namespace rulfex::server;

ConcurrentPastes pasteFromTwoConnections(const std::function<std::unique_ptr<Storage>()> &open,
                                         const QString &node,
                                         int pastesEach,
                                         const QString &userCode)
{
    ConcurrentPastes result;
    std::unique_ptr<QThread> administrators[2];
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while the thread runs; the
        // rest is used by reference and must outlive the thread.
        administrators[i].reset(QThread::create([&, i] {
            try {
                const std::unique_ptr<Storage> own = open();
                for (int n = 0; n < pastesEach; ++n)
                    result.roots[i].append(
                        copyBranch(*own, 1, node, 2, QStringLiteral("001"), userCode)
                            .codes.constFirst()
                            .second);
            } catch (const rulfex::Exception &e) {
                // An exception must not leave the thread function, so the refusal is kept as text.
                // Codes from earlier pastes stay in the list.
                result.failures[i] = e.message();
            }
        }));
        administrators[i]->start();
    }
    result.finished = true;
    // wait() stands before the && so that the second thread is waited for even if the first wait
    // fails.
    for (auto &administrator : administrators)
        result.finished = administrator->wait() && result.finished;
    return result;
}
