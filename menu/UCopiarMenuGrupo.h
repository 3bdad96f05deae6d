#pragma once

// The choice of "Copiar menú del grupo...": which group's menu is copied into the current group,
// and whether it replaces the current menu or is merged into it. The caller confirms and copies.

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

namespace Ui {
class TFrmCopiarMenuGrupo;
}

class TFrmCopiarMenuGrupo : public QDialog
{
    Q_OBJECT
public:
    using Group = QPair<int, QString>; // code, name

    // Offers every group of `groups` but `target` as the source.
    TFrmCopiarMenuGrupo(const Group &target, const QList<Group> &groups, QWidget *parent = nullptr);
    ~TFrmCopiarMenuGrupo() override;

    // The chosen source group; -1 when there is none to choose.
    int sourceGroup() const;
    QString sourceName() const;
    bool replaces() const;
    // Chooses `group` in the list; false when it is not offered.
    bool chooseSource(int group);
    void setReplaces(bool replace);

private:
    std::unique_ptr<Ui::TFrmCopiarMenuGrupo> ui;
};
