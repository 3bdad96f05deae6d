#pragma once

// The comparison of the current group's menu with another group's: the nodes only in the first,
// only in the second, and those on the same path with another program, matched by the path of
// names as the server matches them.

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace Ui {
class TFrmCompararGrupos;
}

struct MenuDifferenceRow
{
    QString kind; // "solo-primero", "solo-segundo", "otro-programa"
    QString path;
    QString firstCode;
    QString secondCode;
    QString firstProgram;
    QString secondProgram;
};

// The rows of a CompararGrupos answer; throws rulfex::Exception for another shape.
QList<MenuDifferenceRow> differenceRowsFromAnswer(const QVariant &answer);

class TFrmCompararGrupos : public QDialog
{
    Q_OBJECT
public:
    using Compare = std::function<QList<MenuDifferenceRow>(int first, int second)>;
    using Group = QPair<int, QString>; // code, name

    // `groups` fills the list of groups to compare with, without `first`.
    TFrmCompararGrupos(int first,
                       const QList<Group> &groups,
                       Compare compare,
                       QWidget *parent = nullptr);
    ~TFrmCompararGrupos() override;

    // Chooses `second` in the list and compares.
    void compareWith(int second);

private:
    void compareClicked();
    QString kindText(const QString &kind, int second) const;

    std::unique_ptr<Ui::TFrmCompararGrupos> ui;
    int m_first;
    Compare m_compare;
};
