#pragma once

// The picker of "Mover a...": the group's areas and submenus as a tree under "(raíz)", the top
// of the menu. The branch being moved and everything below it cannot be chosen, nor the parent it
// already has; program entries are not shown, since nothing goes under them.

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

class QTreeWidgetItem;

namespace Ui {
class TFrmMoverA;
}

// One node of the group's tree, as the picker takes it: parents before their children.
struct MoveTargetNode
{
    QString code;
    QString caption;
    QString parent; // "0" at the top
    bool program = false;
};

class TFrmMoverA : public QDialog
{
    Q_OBJECT
public:
    // The code "(raíz)" stands for.
    static const QString TopCode;

    // Offers the places for the branch of `branch`, whose node now hangs from `currentParent`.
    TFrmMoverA(const QList<MoveTargetNode> &nodes,
               const QString &branch,
               const QString &branchCaption,
               const QString &currentParent,
               QWidget *parent = nullptr);
    ~TFrmMoverA() override;

    // The code of the chosen parent (TopCode for the top); empty when none is chosen.
    QString chosenParent() const;
    // Chooses the place of `code` as a click would; false when it cannot be chosen.
    bool choose(const QString &code);
    // Whether the place of `code` is offered for choosing.
    bool offers(const QString &code) const;

private:
    QTreeWidgetItem *itemOf(const QString &code) const;
    void updateAccept();

    std::unique_ptr<Ui::TFrmMoverA> ui;
};
