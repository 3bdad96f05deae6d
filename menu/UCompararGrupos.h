#pragma once

// The comparison of the current group's menu with another group's: both trees side by side with
// the differences marked, the list of the nodes only in the first, only in the second, and those
// on the same path with another program, matched by the path of names as the server matches
// them; and the comparison report, previewed or printed from here.

#include "menu/ComparedTreePair.h"
#include "reports/RCompararGrupos.h"

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class QPrinter;

namespace Ui {
class TFrmCompararGrupos;
}

// What the server answers for two groups: the differences and both trees.
struct GroupComparison
{
    QList<MenuDifferenceRow> differences;
    QList<ComparedTreeRow> firstTree;
    QList<ComparedTreeRow> secondTree;
};

// The rows of a CompararGrupos answer; throws rulfex::Exception for another shape.
QList<MenuDifferenceRow> differenceRowsFromAnswer(const QVariant &answer);
// Both trees of a CompararArboles answer into `comparison`; throws rulfex::Exception for another
// shape.
void comparedTreesFromAnswer(const QVariant &answer, GroupComparison &comparison);

class TFrmCompararGrupos : public QDialog
{
    Q_OBJECT
public:
    using Compare = std::function<GroupComparison(int first, int second)>;
    using Group = QPair<int, QString>; // code, name

    // `groups` fills the list of groups to compare with, without `first`.
    TFrmCompararGrupos(int first,
                       const QList<Group> &groups,
                       Compare compare,
                       QWidget *parent = nullptr);
    ~TFrmCompararGrupos() override;

    // The report that "Vista previa" and "Imprimir..." run, signed by `userCode`; without one
    // both buttons stay hidden.
    void setReport(TRptCompararGrupos *report, const QString &userCode);

    // Chooses `second` in the list and compares.
    void compareWith(int second);

    // The printer "Imprimir..." offers in its dialog and prints on.
    QPrinter &printer();

private:
    void compareClicked();
    void showDifferences(const QList<MenuDifferenceRow> &differences);
    void differenceChosen();
    bool fillReport();
    void previewClicked();
    void printClicked();
    void updateReportButtons();
    QString kindText(const QString &kind) const;
    ComparedGroup group(int code) const;

    std::unique_ptr<Ui::TFrmCompararGrupos> ui;
    int m_first;
    QList<Group> m_groups;
    Compare m_compare;
    ComparedTreePair *m_trees = nullptr;
    TRptCompararGrupos *m_report = nullptr;
    QString m_userCode;
    int m_second = 0; // 0 until a comparison was shown
    QList<MenuDifferenceRow> m_differences;
    std::unique_ptr<QPrinter> m_printer;
};
