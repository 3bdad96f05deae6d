#pragma once

#include "data/DGnGMenu.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class TDBCmbCodigoBox;
class TDBEdit;
class TZrCmbCodigo;

namespace Ui {
class TFrmModulo;
}

// The accept rule for the program list, for a row that carries a program code: the code must be
// among the programs listed for the chosen module. Returns its position in the list, which the
// caller reads back. Raises rulfex::Exception when a module is chosen and its programs do not
// include the code (an edited row whose module was changed without choosing a program again).
// Returns -1 when the row has no program (the caller then stores nothing) and when no module is
// chosen: the row's program is no longer in the catalogue of installed modules, and an edit that
// leaves it alone keeps it.
int checkProgramChoice(const QString &rowProgram,
                       const QStringList &shownCodes,
                       int selectedIndex,
                       bool moduleChosen);

// The dialog that captures a program entry: a module, one of its programs, the node's code as
// prefix plus segment, and its description. The program list writes the chosen code into the
// row's cod_prog; the caller stores the row when exec() returns QDialog::Accepted.
class TFrmModulo : public QDialog
{
    Q_OBJECT
public:
    explicit TFrmModulo(QWidget *parent = nullptr);
    ~TFrmModulo() override;

    QLabel *Label1;
    TDBEdit *DBEcod_menu;
    QPushButton *BitBtn1;
    QPushButton *BitBtn2;
    QLabel *Label2;
    QLabel *Label3;
    TDBEdit *DBEnom_menu;
    QLabel *Label4;
    TZrCmbCodigo *ZrCmbCdg;
    TDBCmbCodigoBox *DBCmbCdgBx1;
    QLineEdit *EdtCodigo2;
    QLineEdit *EdtCodigo1;

    // The node's code when the dialog is opened (for a new node, the proposed code).
    QString StCurrCodigo() const { return FStCurrCodigo; }
    void setStCurrCodigo(const QString &value) { FStCurrCodigo = value; }
    // The operation under way, handed to the code check.
    TEventMenu EventMenu() const { return FEmValue; }
    void setEventMenu(TEventMenu value) { FEmValue = value; }

    // Sets the dialog up for one command on the menu row under way: the operation and the code,
    // prefix and segment; a locked code (a node with children) cannot be changed. The node's
    // current code (StCurrCodigo) is the code shown.
    void prepare(TEventMenu mode, const QString &prefix, const QString &segment, bool codeLocked);
    // The code as typed, prefix and segment.
    QString capturedCode() const;
    // The program code at the program list's selected position; with no position selected (a
    // code typed, or a module chosen anew during an edit) the row's own program code.
    QString chosenProgram() const;
    // The description as the data-bound edit shows it.
    QString description() const;

    // Every showing: lists the installed modules and, for a row that has a program, selects its
    // module and the program itself.
    void FormShow(QObject *Sender);
    // A module chosen: the program list gets that module's programs only.
    void ZrCmbCdgClick(QObject *Sender);
    // A program chosen: its name becomes the description.
    void DBCmbCdgBx1Click(QObject *Sender);
    // The accept check: closes the dialog with QDialog::Accepted, or raises the refusal and
    // leaves the dialog open with what was chosen and typed.
    void BitBtn1Click(QObject *Sender);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void bindToMenuRow();
    void fillModuleList();
    void selectModuleOfProgram(const QString &program);
    QStringList shownProgramCodes() const;

    std::unique_ptr<Ui::TFrmModulo> ui;
    QString FStCurrCodigo;
    TEventMenu FEmValue = emInsert;
};

extern TFrmModulo *FrmModulo;
