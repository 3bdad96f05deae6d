#pragma once

#include "platform/remote/AppServer.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <memory>

// One row of gn_gmenu, as a desk posts it and as the database holds it.
struct MenuRow
{
    int group = 0;
    QString code;
    QString name;
    QString parent;
    QVariant program; // null unless a program entry
    QString user;
    QDateTime hora;
    QString estado;

    friend bool operator==(const MenuRow &, const MenuRow &) = default;
};

// One signed-in client of a rulfex-server, doing over the network what the menu editor does: the
// allocator's count and probes through "DtsPTemporal", the accept check, and single-row posts on
// "DtsPGnGmenu". Every server call throws rulfex::Exception with the server's message.
class MenuDesk
{
public:
    static const QString serverName; // "ZGnGmenu.ZGnGmenuDmr"
    // The statements the editor sends.
    static const QString reloadStatement;
    static const QString existsStatement;
    static const QString countStatement;

    // Connects through connectAppServer() to "127.0.0.1:PORT" over `protocol` and signs in.
    MenuDesk(const QString &address,
             const QString &user,
             const QString &password,
             const QString &protocol = QStringLiteral("grpc"));

    rulfex::AppServerClient &client() { return *m_client; }
    const rulfex::LoginInfo &info() const { return m_info; }

    int countChildren(int group, const QString &parent);
    bool nodeExists(int group, const QString &code);
    // The allocator's proposal: the count of the parent's children plus one, climbing past taken
    // codes (a bounded climb; a parent with gaps that large is not what these tests build).
    QString proposeCode(int group, const QString &parent);
    QList<MenuRow> readMenu(int group);
    // One row as the server stored it, as the editor's reload after a post reads it.
    MenuRow storedRow(int group, const QString &code);

    void insert(const MenuRow &row);
    void modify(const MenuRow &old, const MenuRow &changed);
    void remove(const MenuRow &row);

    // The add command, repeated on a refusal: propose, check the code on accept, post. A code
    // found taken at the check or refused by the server counts as one refusal; after
    // `maxAttempts` attempts the add gives up.
    struct AddOutcome
    {
        bool accepted = false;
        MenuRow row; // the stored row when accepted
        int refusals = 0;
        QStringList refusalMessages; // the server's, one per refused post
    };
    AddOutcome addNode(int group, const QString &parent, const QString &name, int maxAttempts);

    // A new row under `parent` as the add command fills it, stamped now.
    MenuRow
    newRow(int group, const QString &code, const QString &name, const QString &parent) const;

private:
    std::unique_ptr<rulfex::AppServerClient> m_client;
    rulfex::LoginInfo m_info;
};

// The server stamps act_hora with its own clock, not the client's: a posted row and the stored
// one agree in every other column, and the stored time lies within the span of the post.
bool sameExceptStampTime(const MenuRow &a, const MenuRow &b);
bool stampedBetween(const MenuRow &row, const QDateTime &from, const QDateTime &to);

// The row change of one menu row: the columns of gn_gmenu with the row's values.
rulfex::RowChange
menuRowChange(rulfex::ChangeKind kind, const MenuRow *old, const MenuRow *changed);
MenuRow menuRowFromValues(const QVariantList &values); // in gn_gmenu's column order
