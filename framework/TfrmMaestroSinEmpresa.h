#pragma once

#include "framework/FormsExport.h"
#include "platform/dataset/DataSource.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <type_traits>

class QFileDialog;
class QFrame;
class QLabel;
class QMenuBar;
class QAction;
class QScrollArea;
class QToolButton;
class SDCOMConnection;
class TZanforDBgrid;
class TZNavegador;
class TZNotas;
class TZRDBQbe;

namespace Ui {
class TfrmMaestroSinEmpresa;
}

// The base of the master forms: a browser over one dataset (the data source `dtsFrm`) with its
// grid, navigator, notes button, filter builder, report buttons and menu, the connection to the
// application server (`DCOMCnction`), and a scroll box (`ScBFrm`) whose widget holds the derived
// form's own controls.
//
// A form is made with createForm, which runs FormCreate once the object is complete: the base
// FormCreate signs in through DCOMCnction (filling the login globals) and opens the dataset that
// dtsFrm holds at that moment. The handlers are virtual: a derived form's handler of the same name
// replaces the base one and calls it where it needs to. The base connects them (dtsFrm's data
// change to dtsFrmDataChange, the menu commands to theirs) through connectHandler, so what they
// throw is shown and goes no further.
class RULFEX_FORMS_EXPORT TfrmMaestroSinEmpresa : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmMaestroSinEmpresa(QWidget *parent = nullptr);
    ~TfrmMaestroSinEmpresa() override;

    // -- Handlers
    virtual void FormCreate(QObject *Sender);
    // `Field` is the field whose value changed, or nullptr when the current row changed.
    virtual void dtsFrmDataChange(QObject *Sender, rulfex::Field *Field);
    // The print commands of the menu; the base form prints nothing.
    virtual void Imprimir1Click(QObject *Sender);
    virtual void Imprimir3Click(QObject *Sender);
    virtual void PrepararPagina1Click(QObject *Sender);
    // Writes the rows of the grid to the file chosen in the save dialog `Exportar`.
    virtual void Exportar1Click(QObject *Sender);
    // The filter builder's dialog, and the way back to every row.
    virtual void Filtrar1Click(QObject *Sender);
    virtual void QuitarFiltro1Click(QObject *Sender);

    // -- Calls
    // The components the report preview works on; kept, nothing is read back.
    void DwAsignarRptPreview(const QList<QObject *> &components);
    QList<QObject *> RptPreviewComponents() const;
    void CambiarTamano(int width, int height);
    void CambiarAltura(int height);

    // The rows of the grid, its columns headed by their labels, as a CSV file (UTF-8, ';'), all at
    // once: a failure leaves no half-written file. Throws rulfex::Exception.
    void ExportarCsv(const QString &fileName) const;
    // The save dialog of Exportar1Click, made the first time it is needed.
    QFileDialog *Exportar();

    // -- Components, by the names the forms give them
    QFrame *PnlFrmPrncpal;
    QFrame *Panel2;
    QFrame *PnlStatus;
    QFrame *pnlAuditor;
    QFrame *PnlGrdFrm;
    QFrame *GridPanel2;
    QFrame *PnlMenu;
    QFrame *PnlFiltQbe;
    QFrame *PnlImagen;
    TZanforDBgrid *DBGFrm;
    QScrollArea *ScBFrm;
    QToolButton *spbReporte;
    QToolButton *spbPreview;
    TZNotas *NotasZanfor;
    TZNavegador *ZNvgdrFrm;
    QLabel *ImgZanfor;
    QMenuBar *MMnFrm;
    QAction *Imprimir1;
    QAction *Imprimir3;
    QAction *PrepararPagina1;
    QAction *Exportar1;
    QAction *Filtrar1;
    QAction *QuitarFiltro1;
    SDCOMConnection *DCOMCnction;
    rulfex::DataSource *dtsFrm;
    TZRDBQbe *ZRDBQbe;

private:
    void showSignedInUser();
    void showRecordPosition();
    void showFilterState();
    void nameControls();

    std::unique_ptr<Ui::TfrmMaestroSinEmpresa> ui;
    QPointer<QFileDialog> m_exportar;
    QList<QPointer<QObject>> m_rptPreview;
};

// Makes a form and runs its FormCreate, as a form's creation does: the constructor cannot call
// the derived form's handler. When FormCreate throws, the half-made form is destroyed and the
// exception goes on to the caller.
template<class Form, class... Args> Form *createForm(QWidget *parent = nullptr, Args &&...args)
{
    static_assert(std::is_base_of_v<TfrmMaestroSinEmpresa, Form>);
    auto form = std::make_unique<Form>(parent, std::forward<Args>(args)...);
    form->FormCreate(form.get());
    return form.release();
}
