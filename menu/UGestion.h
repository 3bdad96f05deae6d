#pragma once

#include "data/DGnGMenu.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TDBEdit;

namespace Ui {
class TFrmGestion;
}

// The code fields of a capture dialog, as its accept check reads them.
struct CapturedCode
{
    bool prefixVisible = true;
    QString prefix; // EdtCodigo1: the parent's part of the code
    bool segmentVisible = true;
    QString segment; // EdtCodigo2: the node's own three characters
    QString rowCode; // the row's cod_menu, checked while the code fields are hidden
};

// Whether a node code is already taken in the current user group (TDtmGnGMenu::CodigoExiste).
using CodeTakenCheck
    = std::function<bool(const QString &newCode, const QString &oldCode, TEventMenu event)>;

// The accept rule shared by both capture dialogs: a visible segment must have three characters
// once trimmed, and the resulting code must not be taken (the node's own code, currentCode, is
// free while editing). Returns the code that was checked; a refusal raises rulfex::Exception.
QString checkCapturedCode(const CapturedCode &captured,
                          const QString &currentCode,
                          TEventMenu event,
                          const CodeTakenCheck &codeTaken);

// The button-face background of the fields the user sees but does not type into. A style sheet,
// because a data-aware edit resets its palette whenever its dataset changes state.
void paintButtonFace(QWidget *widget);

// The dialog that captures a management area or a submenu: the parent's code and description,
// the node's code as prefix plus segment, and its description. It only collects and checks; the
// caller stores the row when exec() returns QDialog::Accepted.
class TFrmGestion : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmGestion(QWidget *parent = nullptr);
    ~TFrmGestion() override;

    QLabel *LblCodMenu;
    TDBEdit *DBEcod_menu;
    QLabel *LblDescripcion;
    TDBEdit *DBEnom_menu;
    QPushButton *BitBtn1;
    QPushButton *BitBtn2;
    QLineEdit *EdtNodo;
    QLineEdit *EdtDescNodo;
    QLabel *Label1;
    QLabel *Label2;
    QLineEdit *EdtCodigo1;
    QLineEdit *EdtCodigo2;

    // The node's code when the dialog is opened (for a new node, the proposed code).
    QString StCurrCodigo() const { return FStCurrCodigo; }
    void setStCurrCodigo(const QString &value) { FStCurrCodigo = value; }
    // The operation under way, handed to the code check.
    TEventMenu EventMenu() const { return FEmValue; }
    void setEventMenu(TEventMenu value) { FEmValue = value; }

    // The accept check: closes the dialog with QDialog::Accepted, or raises the refusal and
    // leaves the dialog open with what was typed.
    void BitBtn1Click(QObject *Sender);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void bindToMenuRow();
    // What the accept check reads: the code fields as the caller left them visible, and the row.
    CapturedCode capturedCode() const;

    std::unique_ptr<Ui::TFrmGestion> ui;
    QString FStCurrCodigo;
    TEventMenu FEmValue = emInsert;
};

extern TFrmGestion *FrmGestion;
