#pragma once

// The row above the menu tree: a search box over the names, codes and program codes of the
// current group's nodes (without regard to case or accents) with its next and previous buttons
// and its counter ("3 de 12"), and the buttons that expand, collapse and reload the tree. It only
// reads the tree, so auditors have it too.

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace rulfex {

class MenuFindBar : public QWidget
{
    Q_OBJECT
public:
    using CodeOf = std::function<QString(const QTreeWidgetItem *item)>;

    // Keys: Ctrl+F, F3, Shift+F3 and F5 work while the focus is anywhere in `keyScope` (the
    // form); Enter and Shift+Enter in the search box go to the next and previous match, Esc back
    // to the tree.
    MenuFindBar(QTreeWidget &tree, CodeOf codeOf, QWidget &keyScope, QWidget *parent = nullptr);

    // The text compared: without accents, case-folded, spaces at the ends removed.
    static QString folded(const QString &text);
    // Whether a node shown as `caption` with the code `code` matches the folded `needle`.
    static bool matches(const QString &needle, const QString &caption, const QString &code);

    // The tree's nodes that match the search box, in the tree's order.
    QList<QTreeWidgetItem *> matchingNodes() const;

    void startFind(); // puts the focus in the search box, its text selected
    void findNext();
    void findPrevious();
    QString counterText() const;

    QLabel *LblBuscar = nullptr; // the box's caption, placed by the owner above the bar
    QLineEdit *EdtBuscar = nullptr;
    QToolButton *BtnAnterior = nullptr;
    QToolButton *BtnSiguiente = nullptr;
    QLabel *LblCoincidencias = nullptr;
    QToolButton *BtnExpandir = nullptr;
    QToolButton *BtnContraer = nullptr;
    QToolButton *BtnActualizar = nullptr;

Q_SIGNALS:
    // F5 or the reload button: the owner reloads the group's menu.
    void refreshRequested();

private:
    void addKeys(QWidget &keyScope);
    void step(int direction);
    void reveal(QTreeWidgetItem *item);
    void updateCounter();
    bool eventFilter(QObject *watched, QEvent *event) override;

    QTreeWidget &m_tree;
    CodeOf m_codeOf;
};

} // namespace rulfex
