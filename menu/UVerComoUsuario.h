#pragma once

// A member's effective menu: the tree a user of a group sees, without the entries whose program
// is missing from the catalogue or whose module is not installed, nor the areas and submenus
// only those entries filled.

#include <QDialog>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace Ui {
class TFrmVerComoUsuario;
}

struct EffectiveNodeRow
{
    QString code;
    int level = 1;
    QString path;
    QString program;
    QString name;
};

// The rows of a MenuEfectivo answer; throws rulfex::Exception for another shape.
QList<EffectiveNodeRow> effectiveRowsFromAnswer(const QVariant &answer);

class TFrmVerComoUsuario : public QDialog
{
    Q_OBJECT
public:
    using Load = std::function<QList<EffectiveNodeRow>(const QString &user)>;

    explicit TFrmVerComoUsuario(Load load, QWidget *parent = nullptr);
    ~TFrmVerComoUsuario() override;

private:
    void showClicked();

    std::unique_ptr<Ui::TFrmVerComoUsuario> ui;
    Load m_load;
};
