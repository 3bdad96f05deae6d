#pragma once

#include "data/DGnGMenu.h"

#include <QColor>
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

// A node's code as the capture dialogs collect it: the parent's part and the node's own segment,
// each without surrounding blanks.
QString capturedCode(const QString &prefix, const QString &segment);

// The button-face background of the fields the user sees but does not type into. A style sheet,
// because a data-aware edit resets its palette whenever its dataset changes state.
void paintButtonFace(QWidget *widget);

// What a command shows in the management-area dialog before it opens it.
struct GestionPrompt
{
    QString codeCaption; // LblCodMenu; empty: the captions stay as the last command left them
    QString descriptionCaption; // LblDescripcion
    QString parentCode; // EdtNodo
    QString parentDescription; // EdtDescNodo
    QColor parentColour; // the background of both parent fields
    QString prefix; // EdtCodigo1
    QString segment; // EdtCodigo2
    // A node with children keeps its code: the code fields are hidden and the row's own code is
    // what the accept check asks about.
    bool codeLocked = false;
};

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

    // Sets the dialog up for one command on the menu row under way: the operation, the
    // captions, the parent and the code; the node's current code (StCurrCodigo) is the code
    // shown, or the row's own code when the code is locked.
    void prepare(TEventMenu mode, const GestionPrompt &prompt);
    // The code as typed, prefix and segment; for a locked code, the row keeps its own.
    QString capturedCode() const;
    bool codeLocked() const { return m_codeLocked; }
    // The parent's code as shown, without surrounding blanks.
    QString parentCode() const;
    // The description as the data-bound edit shows it.
    QString description() const;

    // The accept check: closes the dialog with QDialog::Accepted, or raises the refusal and
    // leaves the dialog open with what was typed.
    void BitBtn1Click(QObject *Sender);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void bindToMenuRow();
    // What the accept check reads: the code fields, as the prepared mode shows them, and the row.
    CapturedCode codeFields() const;

    std::unique_ptr<Ui::TFrmGestion> ui;
    QString FStCurrCodigo;
    TEventMenu FEmValue = emInsert;
    bool m_codeLocked = false;
};

extern TFrmGestion *FrmGestion;
