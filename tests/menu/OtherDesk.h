#pragma once

// Another user at another desk, on the same database: the module's data module with its own
// connection, changing rows of one group behind the back of the form under test.

#include "data/DGnGMenu.h"
#include "framework/SDCOMConnection.h"

#include <QString>

struct OtherDesk
{
    SDCOMConnection connection;
    TDtmGnGMenu module;

    explicit OtherDesk(int group);

    void addNode(const QString &code, const QString &name, const QString &parent);
    void renameNode(const QString &code, const QString &name);
    void deleteNode(const QString &code);
};
