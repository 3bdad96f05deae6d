/*
 * Shows prepared pages in a modal dialog and turns toolbar and keyboard commands into navigation,
 * zoom, search, export, printing and page setup. The pages are read through pages(), which yields
 * either those the dialog owns or those of the Report it was given. Once they are replaced,
 * refreshPages must run, because the view points at them and the search hits refer to them. Page
 * changes go through setCurrentPage and zoom changes through applyZoom, which keep view, toolbar
 * and status line in step. Exports, prints, saves and loads report errors through fail, whose
 * stored message the interactive commands then show.
 */
#include "platform/report/preview/ReportPreview.h"

#include "platform/dataset/Exception.h"
#include "platform/report/preview/NameTypedFileDialog.h"
#include "platform/report/preview/PageSetupDialog.h"
#include "platform/report/preview/PreviewPageView.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPageLayout>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>

namespace rulfex::report {

namespace {

// How often, at most, an export's progress dialog takes a new value (and handles events).
constexpr qint64 kProgressStepMs = 30;

// A printer drawn in the palette's colours: the platform's styles offer no printer icon, and the
// theme's, where there is one, comes first.
QIcon printerIcon(const QPalette &palette)
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("document-print"));
    if (!themed.isNull())
        return themed;
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.color(QPalette::WindowText), 2));
    painter.setBrush(palette.color(QPalette::Base));
    // The shapes overlap, so their order counts: the body (y 12 to 24) covers the foot of the
    // upper sheet (3 to 13), and the lower sheet (20 to 29) is laid over the body.
    painter.drawRect(QRectF(9, 3, 14, 10)); // the sheet going in
    painter.setBrush(palette.color(QPalette::Mid));
    painter.drawRoundedRect(QRectF(3, 12, 26, 12), 2, 2); // the body
    painter.setBrush(palette.color(QPalette::Base));
    painter.drawRect(QRectF(9, 20, 14, 9)); // the sheet coming out
    return QIcon(pixmap);
}

// Must stay in ascending order: zoomIn takes the first step above the current factor, and zoomOut
// walks the array backwards for the first one below it.
constexpr std::array kZoomSteps {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};
// Data kept in column 0 of an outline item: the page index and the height on that page in
// millimetres. refreshOutline writes both and outlineClicked reads them.
constexpr int kOutlinePageRole = Qt::UserRole;
constexpr int kOutlineTopRole = Qt::UserRole + 1;

// Rounds to a whole percentage, so a fitted factor of 0.9525 reads "95 %".
QString percent(double factor)
{
    return QStringLiteral("%1 %").arg(qRound(factor * 100));
}

} // namespace

// Shows the pages the report already holds, without preparing it. Only a pointer is kept, so the
// report must outlive the preview.
ReportPreview::ReportPreview(Report &report, QWidget *parent)
    : ReportPreview(&report, std::nullopt, parent)
{
}

// Takes the pages over. With no Report behind them they cannot be prepared again, so page setup
// then changes only the printer's layout.
ReportPreview::ReportPreview(PreparedReport pages, QWidget *parent)
    : ReportPreview(nullptr, std::move(pages), parent)
{
}

// Both public constructors end here with exactly one source set, the report or the pages; pages()
// relies on that.
ReportPreview::ReportPreview(Report *report, std::optional<PreparedReport> pages, QWidget *parent)
    : QDialog(parent)
    , m_report(report)
    , m_ownPages(std::move(pages))
{
    setObjectName(QStringLiteral("ReportPreview"));
    setModal(true);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
    // The order matters: the toolbar looks its actions up by name, the body places the finished
    // toolbar in its layout, and refreshPages writes to widgets from all three steps.
    buildActions();
    buildToolBar();
    buildBody();
    resize(1000, 780);
    refreshPages();
}

// Defined here, where QPrinter is a complete type, as deleting the one in m_printer requires.
ReportPreview::~ReportPreview() = default;

// Prepares first, since the constructor reads the pages at once. The preview lives only as long as
// exec() runs, so the pointer it keeps to the report never outlasts this call. An exception from
// the preparation goes to the caller.
int ReportPreview::ShowReport(Report &report, bool clearLastReport, QWidget *parent)
{
    report.PrepareReport(clearLastReport);
    ReportPreview preview(report, parent);
    return preview.exec();
}

// Owned pages win over the report's. The reference is good only until the pages are replaced by
// loading or preparing again, after which refreshPages hands the view the current ones.
const PreparedReport &ReportPreview::pages() const
{
    return m_ownPages ? *m_ownPages : m_report->preparedReport();
}

// Created on first use and then kept, so that the layout from pageSetup and the choices made in
// the print dialog carry over to later prints.
QPrinter &ReportPreview::printer()
{
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *m_printer;
}

// --- building --------------------------------------------------------------------------------

QAction *ReportPreview::addAction(const char *objectName,
                                  const QString &text,
                                  const QKeySequence &shortcut,
                                  const std::function<void()> &handler,
                                  QStyle::StandardPixmap icon)
{
    auto *action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(objectName));
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    // SP_CustomBase stands for "no icon" here; such actions show their text on the toolbar unless
    // the caller sets an icon on the returned action.
    if (icon != QStyle::SP_CustomBase)
        action->setIcon(style()->standardIcon(icon));
    connect(action, &QAction::triggered, this, handler);
    // Adding the action to the dialog makes its shortcut work even when no toolbar button shows
    // it, as with actZoom100. The call is qualified because this class's own addAction hides the
    // inherited one.
    QDialog::addAction(action);
    return action;
}

// Creates the actions under the object names by which action() finds them later. A renamed action
// must be renamed in every lookup too, in buildToolBar, refreshOutline, toggleOutline and
// updateNavigation as well as in the table below.
void ReportPreview::buildActions()
{
    addAction("actPrint", tr("Imprimir"), QKeySequence::Print, [this] {
        print();
    })->setIcon(printerIcon(palette()));
    addAction(
        "actOpen",
        tr("Abrir"),
        QKeySequence::Open,
        [this] { open(); },
        QStyle::SP_DialogOpenButton);
    addAction(
        "actSave",
        tr("Guardar"),
        QKeySequence::Save,
        [this] { save(); },
        QStyle::SP_DialogSaveButton);
    addAction("actExportPdf", tr("Exportar a PDF..."), {}, [this] { exportAs(ExportFormat::Pdf); });
    addAction("actExportBmp", tr("Exportar a imagen BMP..."), {}, [this] {
        exportAs(ExportFormat::Bmp);
    });
    addAction("actExportPng", tr("Exportar a imagen PNG..."), {}, [this] {
        exportAs(ExportFormat::Png);
    });
    addAction("actExportRtf", tr("Exportar a RTF..."), {}, [this] { exportAs(ExportFormat::Rtf); });
    addAction("actZoomIn", tr("Acercar"), QKeySequence::ZoomIn, [this] { zoomIn(); });
    addAction("actZoomOut", tr("Alejar"), QKeySequence::ZoomOut, [this] { zoomOut(); });
    addAction(
        "actZoom100", tr("100 %"), QKeySequence(Qt::CTRL | Qt::Key_0), [this] { setZoom(1.0); });
    addAction("actFitWidth", tr("Ancho de página"), {}, [this] { fitWidth(); });
    addAction("actFitPage", tr("Página completa"), {}, [this] { fitPage(); });
    addAction(
        "actFindNext", tr("Buscar siguiente"), QKeySequence::FindNext, [this] { findNext(); });
    addAction("actOutline", tr("Esquema"), {}, [this] { toggleOutline(); })->setCheckable(true);
    addAction("actPageSetup", tr("Configurar página"), {}, [this] { pageSetup(); });
    addAction(
        "actFirstPage",
        tr("Primera página"),
        QKeySequence(Qt::CTRL | Qt::Key_Home),
        [this] { firstPage(); },
        QStyle::SP_MediaSkipBackward);
    addAction(
        "actPriorPage",
        tr("Página anterior"),
        QKeySequence(Qt::Key_PageUp),
        [this] { priorPage(); },
        QStyle::SP_MediaSeekBackward);
    addAction(
        "actNextPage",
        tr("Página siguiente"),
        QKeySequence(Qt::Key_PageDown),
        [this] { nextPage(); },
        QStyle::SP_MediaSeekForward);
    addAction(
        "actLastPage",
        tr("Última página"),
        QKeySequence(Qt::CTRL | Qt::Key_End),
        [this] { lastPage(); },
        QStyle::SP_MediaSkipForward);
    addAction(
        "actClose", tr("Cerrar"), {}, [this] { accept(); }, QStyle::SP_DialogCloseButton);

    // Commands without an icon show a short text on the toolbar, so that all of them fit at the
    // preview's starting width; menus and tooltips keep the full text.
    const std::pair<const char *, QString> shortTexts[] = {
        {"actZoomIn", QStringLiteral("+")},
        {"actZoomOut", QStringLiteral("−")},
        {"actFindNext", tr("Siguiente")},
        {"actPageSetup", tr("Página")},
    };
    for (const auto &[name, text] : shortTexts) {
        QAction *command = action(name);
        command->setToolTip(command->text());
        command->setIconText(text);
    }
}

// Returns null for an unknown name, and callers use the result unchecked. The search stops at
// direct children because addAction makes each action a child of the dialog itself.
QAction *ReportPreview::action(const char *objectName) const
{
    return findChild<QAction *>(QString::fromLatin1(objectName), Qt::FindDirectChildrenOnly);
}

void ReportPreview::buildToolBar()
{
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("previewToolBar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly); // actions without icon show their text
    m_toolBar->addAction(action("actPrint"));
    m_toolBar->addAction(action("actOpen"));
    m_toolBar->addAction(action("actSave"));

    auto *exportButton = new QToolButton(m_toolBar);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    exportButton->setText(tr("Exportar"));
    // InstantPopup opens the list of formats on a plain click; the button has no action of its
    // own.
    exportButton->setPopupMode(QToolButton::InstantPopup);
    exportButton->setIcon(style()->standardIcon(QStyle::SP_DriveFDIcon));
    exportButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    for (const char *name : {"actExportPdf", "actExportBmp", "actExportPng", "actExportRtf"})
        exportButton->addAction(action(name));
    m_toolBar->addWidget(exportButton);
    m_toolBar->addSeparator();

    m_toolBar->addAction(action("actZoomOut"));
    m_zoomCombo = new QComboBox(m_toolBar);
    m_zoomCombo->setObjectName(QStringLiteral("zoomCombo"));
    // The negative values mark the two fit modes, as no real factor is below zero. applyZoom
    // selects these entries by index, so they must stay at 0 and 1, ahead of the fixed steps.
    m_zoomCombo->addItem(tr("Ancho de página"), -1.0);
    m_zoomCombo->addItem(tr("Página completa"), -2.0);
    for (double step : kZoomSteps)
        m_zoomCombo->addItem(percent(step), step);
    // activated fires only on a choice by the user, so when applyZoom sets the index from code it
    // does not come back here.
    connect(m_zoomCombo, &QComboBox::activated, this, [this](int index) {
        const double value = m_zoomCombo->itemData(index).toDouble();
        if (value == -1.0)
            fitWidth();
        else if (value == -2.0)
            fitPage();
        else
            setZoom(value);
    });
    m_toolBar->addWidget(m_zoomCombo);
    m_toolBar->addAction(action("actZoomIn"));
    m_toolBar->addSeparator();

    m_findEdit = new QLineEdit(m_toolBar);
    m_findEdit->setObjectName(QStringLiteral("findEdit"));
    m_findEdit->setPlaceholderText(tr("Buscar"));
    m_findEdit->setClearButtonEnabled(true);
    m_findEdit->setMinimumWidth(m_findEdit->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 18);
    m_findEdit->setMaximumWidth(220);
    // Enter goes through findNext, which starts a new search if the text has changed and otherwise
    // moves on to the next match.
    connect(m_findEdit, &QLineEdit::returnPressed, this, [this] { findNext(); });
    m_toolBar->addWidget(m_findEdit);
    m_toolBar->addAction(action("actFindNext"));
    m_toolBar->addAction(action("actOutline"));
    m_toolBar->addAction(action("actPageSetup"));
    m_toolBar->addSeparator();

    m_toolBar->addAction(action("actFirstPage"));
    m_toolBar->addAction(action("actPriorPage"));
    m_pageSpin = new QSpinBox(m_toolBar);
    m_pageSpin->setObjectName(QStringLiteral("pageSpin"));
    // Without keyboard tracking a typed number arrives once, when it is finished: typing 12 does
    // not visit page 1 on the way.
    m_pageSpin->setKeyboardTracking(false);
    // The spin box counts pages from 1, the rest of the class from 0.
    connect(
        m_pageSpin, &QSpinBox::valueChanged, this, [this](int page) { setCurrentPage(page - 1); });
    m_toolBar->addWidget(m_pageSpin);
    m_pageCountLabel = new QLabel(m_toolBar);
    m_pageCountLabel->setObjectName(QStringLiteral("pageCountLabel"));
    m_toolBar->addWidget(m_pageCountLabel);
    m_toolBar->addAction(action("actNextPage"));
    m_toolBar->addAction(action("actLastPage"));
    m_toolBar->addSeparator();
    m_toolBar->addAction(action("actClose"));
}

void ReportPreview::buildBody()
{
    m_splitter = new QSplitter(this);
    m_splitter->setObjectName(QStringLiteral("previewSplitter"));
    m_outline = new QTreeWidget(m_splitter);
    m_outline->setObjectName(QStringLiteral("outlineTree"));
    m_outline->setHeaderHidden(true);
    // The item carries its own target, so the column that was clicked is of no interest.
    connect(m_outline, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) {
        outlineClicked(item);
    });
    m_scroll = new QScrollArea(m_splitter);
    m_scroll->setObjectName(QStringLiteral("pageScroll"));
    m_scroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_scroll->setBackgroundRole(QPalette::Dark);
    // Created without a parent because setWidget makes the scroll area its owner.
    m_view = new PreviewPageView;
    m_scroll->setWidget(m_view);
    // The filter reports changes of the visible area, which the fit modes need. It goes in after
    // m_view is set, because applyZoom scales that view.
    m_scroll->viewport()->installEventFilter(this);
    // Extra width goes to the page; the outline keeps its own width when the dialog grows.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({220, 780});

    m_statusLabel = new QLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(2);
    layout->addWidget(m_toolBar);
    layout->addWidget(m_splitter, 1);
    layout->addWidget(m_statusLabel);
}

// --- pages, zoom, navigation ------------------------------------------------------------------

void ReportPreview::refreshPages()
{
    const PreparedReport &report = pages();
    setWindowTitle(report.title.isEmpty() ? tr("Vista previa")
                                          : tr("Vista previa - %1").arg(report.title));
    m_hits.clear();
    m_hitIndex = -1;
    m_view->setReport(&report);
    // With -1 no page counts as current, so setCurrentPage(0) does its full work even if page 0
    // was on view before.
    m_currentPage = -1;
    setCurrentPage(0);
    refreshOutline();
    // The outline may have just appeared or gone, and with the fixed zoom mode setCurrentPage does
    // not scale the view, so the zoom is applied once more.
    applyZoom();
}

void ReportPreview::refreshOutline()
{
    m_outline->clear();
    // The chain of open ancestors, one for each level. An entry cuts the chain to its own level,
    // hangs under the last one left and joins the chain itself. Levels 0, 1, 1, 0 give one root
    // with two children and then a second root.
    std::vector<QTreeWidgetItem *> parents;
    for (const OutlineEntry &entry : pages().outline) {
        // A level that skips ahead is pulled back to one below the previous entry: level 3 right
        // after a root becomes its child. A negative level becomes a root.
        const int level = qBound(0, entry.level, int(parents.size()));
        parents.resize(level);
        auto *item = parents.empty() ? new QTreeWidgetItem(m_outline)
                                     : new QTreeWidgetItem(parents.back());
        item->setText(0, entry.text);
        item->setData(0, kOutlinePageRole, entry.page);
        item->setData(0, kOutlineTopRole, entry.top);
        parents.push_back(item);
    }
    const bool hasOutline = m_outline->topLevelItemCount() > 0;
    QAction *toggle = action("actOutline");
    toggle->setEnabled(hasOutline);
    // setChecked does not emit triggered, so toggleOutline does not run and the tree's visibility
    // is set here as well.
    toggle->setChecked(hasOutline);
    m_outline->setVisible(hasOutline);
}

void ReportPreview::outlineClicked(QTreeWidgetItem *item)
{
    // The page comes first: in a fit mode it can change the scale, and toWidget below depends on
    // the scale.
    setCurrentPage(item->data(0, kOutlinePageRole).toInt());
    const double top = item->data(0, kOutlineTopRole).toDouble();
    m_scroll->verticalScrollBar()->setValue(int(m_view->toWidget(QPointF(0, top)).y()));
}

void ReportPreview::toggleOutline()
{
    // Qt flips a checkable action before it emits triggered, so isChecked() is already the new
    // state.
    m_outline->setVisible(action("actOutline")->isChecked());
}

// Logical pixels per millimetre at 100 %: a screen of 96 dpi gives 96 / 25.4, about 3.78, which
// makes a sheet of 210 mm about 794 pixels wide.
double ReportPreview::pxPerMmAt100() const
{
    return logicalDpiX() / 25.4;
}

// Works out the factor for the current mode, scales the view and updates combo box, navigation and
// status. In a fit mode m_zoom is a result, overwritten here; in Factor mode it is the input.
// Without pages there is nothing to measure, so it does nothing.
void ReportPreview::applyZoom()
{
    if (pageCount() == 0)
        return;
    const QSizeF page = pages().pages[qMax(0, m_currentPage)].size * pxPerMmAt100();
    // Leaves out the ground on both sides. With a viewport of 780 pixels, 756 are free, and a page
    // 793.7 wide at 100 % gets a factor of about 0.95 from FitWidth.
    const QSize free = m_scroll->viewport()->size() - QSize(2, 2) * PreviewPageView::kMargin;
    double factor = m_zoom;
    if (m_zoomMode == ZoomMode::FitWidth)
        factor = free.width() / page.width();
    else if (m_zoomMode == ZoomMode::FitPage)
        factor = std::min(free.width() / page.width(), free.height() / page.height());
    // Also catches a viewport smaller than the margins, where the free size, and with it the
    // factor, would be negative.
    factor = qBound(0.05, factor, 8.0);
    m_view->setScale(factor * pxPerMmAt100());
    switch (m_zoomMode) {
    case ZoomMode::FitWidth:
        m_zoomCombo->setCurrentIndex(0);
        break;
    case ZoomMode::FitPage:
        m_zoomCombo->setCurrentIndex(1);
        break;
    case ZoomMode::Factor:
        // findData gives -1 for a factor that is not among the steps, which leaves the combo box
        // without a selection; the status line still shows the percentage.
        m_zoomCombo->setCurrentIndex(m_zoomCombo->findData(factor));
        break;
    }
    // True only in the fit modes: in Factor mode the factor is m_zoom itself, and setZoom emits
    // the signal.
    if (!qFuzzyCompare(factor, m_zoom)) {
        m_zoom = factor;
        emit zoomChanged(m_zoom);
    }
    updateNavigation();
}

void ReportPreview::setZoom(double factor)
{
    // The mode must change before applyZoom, which in a fit mode would replace the factor just
    // set.
    m_zoomMode = ZoomMode::Factor;
    const double before = m_zoom;
    // The same limits as in applyZoom, so that m_zoom and the scale on view agree: a request for
    // 20 becomes 8.
    m_zoom = qBound(0.05, factor, 8.0);
    applyZoom();
    if (!qFuzzyCompare(before, m_zoom))
        emit zoomChanged(m_zoom);
}

void ReportPreview::zoomIn()
{
    for (double step : kZoomSteps) {
        // The small tolerance keeps a factor that equals a step, but for rounding, from selecting
        // that step again. From a fitted 0.95 the next step is 1.0; at 4.0 or more nothing
        // happens.
        if (step > m_zoom + 1e-6) {
            setZoom(step);
            return;
        }
    }
}

void ReportPreview::zoomOut()
{
    for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
        // The mirror of zoomIn: a fitted 0.95 goes to 0.75, and at 0.25 or less nothing happens.
        if (*it < m_zoom - 1e-6) {
            setZoom(*it);
            return;
        }
    }
}

void ReportPreview::fitWidth()
{
    m_zoomMode = ZoomMode::FitWidth;
    applyZoom();
}

void ReportPreview::fitPage()
{
    m_zoomMode = ZoomMode::FitPage;
    applyZoom();
}

bool ReportPreview::eventFilter(QObject *watched, QEvent *event)
{
    // A fixed factor does not depend on the window's size, so only the fit modes react. The event
    // is passed on in either case.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize
        && m_zoomMode != ZoomMode::Factor)
        applyZoom();
    return QDialog::eventFilter(watched, event);
}

// The one place where m_currentPage moves to another page. The index is clamped, so callers such
// as nextPage can ask for one past the end; landing on the page already on view changes nothing
// and emits nothing.
void ReportPreview::setCurrentPage(int page)
{
    if (pageCount() == 0)
        return;
    page = qBound(0, page, pageCount() - 1);
    if (page == m_currentPage)
        return;
    m_currentPage = page;
    m_view->setPage(page);
    // The highlight stays only if the current hit is on the new page. find and findNext set
    // m_hitIndex before they call this and draw the new highlight afterwards.
    if (m_hitIndex < 0 || m_hits[m_hitIndex].page != page)
        m_view->setHighlight({});
    updateNavigation();
    if (m_zoomMode != ZoomMode::Factor)
        applyZoom(); // pages may differ in size
    // Emitted last, when the view, navigation and zoom already match the new page.
    emit currentPageChanged(page);
}

void ReportPreview::updateNavigation()
{
    // Without the blocker, setRange and setValue would emit valueChanged and call setCurrentPage
    // from within an update.
    const QSignalBlocker blocker(m_pageSpin);
    // The range keeps at least the value 1, so it stays valid for a report without pages.
    m_pageSpin->setRange(1, qMax(1, pageCount()));
    m_pageSpin->setValue(m_currentPage + 1);
    m_pageCountLabel->setText(tr(" de %1 ").arg(pageCount()));
    action("actFirstPage")->setEnabled(m_currentPage > 0);
    action("actPriorPage")->setEnabled(m_currentPage > 0);
    action("actNextPage")->setEnabled(m_currentPage < pageCount() - 1);
    action("actLastPage")->setEnabled(m_currentPage < pageCount() - 1);
    m_statusLabel->setText(
        tr("Página %1 de %2 - %3").arg(m_currentPage + 1).arg(pageCount()).arg(percent(m_zoom)));
}

void ReportPreview::firstPage()
{
    setCurrentPage(0);
}

void ReportPreview::priorPage()
{
    setCurrentPage(m_currentPage - 1);
}

void ReportPreview::nextPage()
{
    setCurrentPage(m_currentPage + 1);
}

void ReportPreview::lastPage()
{
    setCurrentPage(pageCount() - 1);
}

// --- find ------------------------------------------------------------------------------------

bool ReportPreview::find(const QString &text)
{
    // findNext compares this with the search box to tell a repeated search from a new one, which
    // is also why the box is given the same text when the call comes from code.
    m_findText = text;
    if (m_findEdit->text() != text)
        m_findEdit->setText(text);
    m_hits = pages().find(text, Qt::CaseInsensitive);
    m_hitIndex = -1;
    if (m_hits.empty()) {
        m_view->setHighlight({});
        m_statusLabel->setText(text.isEmpty() ? QString() : tr("No se encontró «%1».").arg(text));
        return false;
    }
    // The first match from the page on view onwards.
    m_hitIndex = 0;
    for (int i = 0; i < int(m_hits.size()); ++i) {
        if (m_hits[i].page >= m_currentPage) {
            m_hitIndex = i;
            break;
        }
    }
    const TextHit &hit = m_hits[m_hitIndex];
    // Must come before toWidget, as a page of another size can change the scale. It can also
    // rewrite the status line, so the match count is set last.
    setCurrentPage(hit.page);
    m_view->setHighlight(hit.rect);
    const QPointF at = m_view->toWidget(hit.rect.center());
    // Scrolls only as far as needed to bring the centre of the match into view, with 40 pixels to
    // spare at the sides and 80 above and below.
    m_scroll->ensureVisible(int(at.x()), int(at.y()), 40, 80);
    m_statusLabel->setText(tr("Coincidencia %1 de %2.").arg(m_hitIndex + 1).arg(m_hits.size()));
    return true;
}

bool ReportPreview::findNext()
{
    const QString text = m_findEdit->text();
    // Hits are missing after a failed search and after refreshPages, so the same text is then
    // searched again in the present pages.
    if (text != m_findText || m_hits.empty())
        return find(text);
    // Wraps around: after the last of three hits, (2 + 1) % 3 is 0, the first one.
    m_hitIndex = (m_hitIndex + 1) % int(m_hits.size());
    const TextHit &hit = m_hits[m_hitIndex];
    setCurrentPage(hit.page);
    m_view->setHighlight(hit.rect);
    const QPointF at = m_view->toWidget(hit.rect.center());
    m_scroll->ensureVisible(int(at.x()), int(at.y()), 40, 80);
    m_statusLabel->setText(tr("Coincidencia %1 de %2.").arg(m_hitIndex + 1).arg(m_hits.size()));
    return true;
}

// --- exports and printing --------------------------------------------------------------------

bool ReportPreview::fail(const QString &message)
{
    m_lastError = message;
    m_statusLabel->setText(message);
    return false;
}

void ReportPreview::setProgressDelay(int milliseconds)
{
    m_progressDelay = milliseconds;
}

// Runs work with a callback that takes the pages done and the total, and returns false once the
// user has cancelled; work is expected to stop then. The result is true only if work succeeded and
// nobody cancelled, even on the last page.
bool ReportPreview::runWithProgress(const QString &label,
                                    const std::function<bool(const ExportProgress &)> &work)
{
    QProgressDialog progress(label, tr("Cancelar"), 0, qMax(1, pageCount()), this);
    progress.setObjectName(QStringLiteral("exportProgress"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(m_progressDelay);
    // With auto reset the dialog would reset itself on reaching its maximum, while wasCanceled()
    // is still read after the last page.
    progress.setAutoReset(false);
    progress.setValue(0);
    // A modal progress dialog handles the pending events on every new value; a page takes far
    // less than a screen refresh, so the dialog follows at most every kProgressStepMs and on the
    // last page, which still lets its Cancel button stop the next page.
    QElapsedTimer sinceShown;
    const bool done = work([&](int pagesDone, int total) {
        // The timer is invalid until the first call, so that one is always shown. With pages 10 ms
        // apart, the calls 10 and 20 ms after it are skipped and the one at 30 ms is shown.
        if (sinceShown.isValid() && pagesDone < total && sinceShown.elapsed() < kProgressStepMs)
            return !progress.wasCanceled();
        progress.setMaximum(total);
        progress.setValue(pagesDone);
        sinceShown.start();
        return !progress.wasCanceled();
    });
    return done && !progress.wasCanceled();
}

// An empty format means the one given by the path's extension. The format "printer", in any case,
// takes the path as a printer name, and an empty path as the default printer.
bool ReportPreview::exportTo(const QString &path, const QString &format)
{
    m_lastError.clear();
    m_cancelled = false;
    if (pageCount() == 0)
        return fail(tr("No hay páginas para exportar."));
    if (format.compare(QStringLiteral("printer"), Qt::CaseInsensitive) == 0) {
        QPrinter target(QPrinter::HighResolution);
        if (!path.isEmpty())
            target.setPrinterName(path);
        // The name is read back to make sure that the printer asked for is the one really
        // selected.
        if (!target.isValid() || (!path.isEmpty() && target.printerName() != path))
            return fail(path.isEmpty() ? tr("No hay ninguna impresora disponible.")
                                       : tr("No se encuentra la impresora «%1».").arg(path));
        return printOn(target);
    }
    const auto chosen = format.isEmpty() ? ReportExporter::formatFromPath(path)
                                         : ReportExporter::formatFromName(format);
    if (!chosen)
        return fail(tr("No se reconoce el formato de exportación «%1» (use pdf, bmp, png o rtf).")
                        .arg(format.isEmpty() ? QFileInfo(path).suffix() : format));
    try {
        QStringList written;
        const bool done
            = runWithProgress(tr("Exportando %1...").arg(QFileInfo(path).fileName()),
                              [&](const ExportProgress &progress) {
                                  written = ReportExporter::exportFile(
                                      pages(), path, *chosen, m_exportOptions, progress);
                                  // An empty list of files counts as cancelled; errors arrive as
                                  // exceptions and are caught below.
                                  return !written.isEmpty();
                              });
        if (!done) {
            // Tells exportAs that the user stopped the export, so that it shows no error box.
            m_cancelled = true;
            return fail(tr("Exportación cancelada: no se escribió ningún archivo."));
        }
        // The image formats can write several files for one path, hence the two messages.
        m_statusLabel->setText(written.size() == 1
                                   ? tr("Exportado a %1.").arg(QDir::toNativeSeparators(path))
                                   : tr("Exportadas %1 imágenes a partir de %2.")
                                         .arg(written.size())
                                         .arg(QDir::toNativeSeparators(path)));
        return true;
    } catch (const Exception &e) {
        return fail(e.message());
    }
}

bool ReportPreview::printOn(QPrinter &target)
{
    m_lastError.clear();
    m_cancelled = false;
    if (pageCount() == 0)
        return fail(tr("No hay páginas para imprimir."));
    // Puts the origin at the corner of the paper instead of the printable area. This and the
    // document's name are set before paintPages starts to draw on the printer.
    target.setFullPage(true);
    target.setDocName(pages().title);
    target.setCreator(QStringLiteral("Rulfex"));
    const bool done = runWithProgress(tr("Imprimiendo..."), [&](const ExportProgress &progress) {
        return ReportExporter::paintPages(pages(), target, progress);
    });
    if (!done) {
        m_cancelled = true;
        // A printer set to write to a file can have no name; the message then gives the file
        // instead.
        return fail(tr("No se pudo imprimir en «%1».")
                        .arg(target.printerName().isEmpty() ? target.outputFileName()
                                                            : target.printerName()));
    }
    return true;
}

void ReportPreview::print()
{
    // The dialog writes the user's choices straight into the shared printer, which printOn then
    // uses.
    QPrintDialog dialog(&printer(), this);
    dialog.setObjectName(QStringLiteral("printDialog"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!printOn(printer()))
        showError(m_lastError);
}

// Returns an empty string if the user cancels. When saving, it proposes the report's title, or a
// general word without one: "Ventas" with pdf becomes "Ventas.pdf".
QString ReportPreview::askFileName(const QString &objectName,
                                   const QString &caption,
                                   const QString &filter,
                                   const QString &suffix,
                                   bool saving)
{
    NameTypedFileDialog dialog(this, caption);
    dialog.setObjectName(objectName);
    dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(suffix);
    if (saving) {
        const QString base = pages().title.isEmpty() ? tr("reporte") : pages().title;
        dialog.selectFile(base + u'.' + suffix);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

void ReportPreview::exportAs(ExportFormat format)
{
    static const QHash<ExportFormat, QString> filters {
        {ExportFormat::Pdf, tr("Documento PDF (*.pdf)")},
        {ExportFormat::Bmp, tr("Imagen BMP, una por página (*.bmp)")},
        {ExportFormat::Png, tr("Imagen PNG, una por página (*.png)")},
        {ExportFormat::Rtf, tr("Documento RTF (*.rtf)")},
    };
    const QString suffix = ReportExporter::suffix(format);
    const QString path = askFileName(
        QStringLiteral("exportFileDialog"), tr("Exportar"), filters.value(format), suffix, true);
    if (path.isEmpty())
        return;
    // The suffix is passed as the format, so the command chosen decides what is written, whatever
    // extension the user typed.
    if (!exportTo(path, suffix) && !m_cancelled)
        showError(m_lastError);
}

bool ReportPreview::savePrepared(const QString &path)
{
    m_lastError.clear();
    try {
        pages().save(path);
        return true;
    } catch (const Exception &e) {
        return fail(e.message());
    }
}

bool ReportPreview::loadPrepared(const QString &path)
{
    m_lastError.clear();
    try {
        // Loaded into a local first, so that a file that cannot be read or has no pages leaves the
        // present report on view.
        PreparedReport loaded = PreparedReport::load(path);
        if (loaded.isEmpty())
            return fail(tr("El reporte «%1» no tiene páginas.").arg(QFileInfo(path).fileName()));
        // The view still points at the earlier pages here, so refreshPages has to follow before
        // anything is painted.
        m_ownPages = std::move(loaded);
        m_report = nullptr; // these pages have no data to prepare again from
        refreshPages();
        return true;
    } catch (const Exception &e) {
        return fail(e.message());
    }
}

void ReportPreview::save()
{
    const QString path = askFileName(QStringLiteral("saveFileDialog"),
                                     tr("Guardar reporte preparado"),
                                     tr("Reporte preparado (*.rfp)"),
                                     QStringLiteral("rfp"),
                                     true);
    if (!path.isEmpty() && !savePrepared(path))
        showError(m_lastError);
}

void ReportPreview::open()
{
    const QString path = askFileName(QStringLiteral("openFileDialog"),
                                     tr("Abrir reporte preparado"),
                                     tr("Reporte preparado (*.rfp)"),
                                     QStringLiteral("rfp"),
                                     false);
    if (!path.isEmpty() && !loadPrepared(path))
        showError(m_lastError);
}

// --- page setup ------------------------------------------------------------------------------

QPageLayout ReportPreview::currentPageLayout() const
{
    if (m_report && m_report->hasTemplate()) {
        const ReportPage &page = m_report->reportTemplate().pages.front();
        return QPageLayout(
            QPageSize(page.paperSize, QPageSize::Millimeter),
            page.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
            QMarginsF(page.marginLeft, page.marginTop, page.marginRight, page.marginBottom),
            QPageLayout::Millimeter);
    }
    if (pageCount() == 0)
        return QPageLayout(QPageSize(QPageSize::Letter),
                           QPageLayout::Portrait,
                           QMarginsF(10, 10, 10, 10),
                           QPageLayout::Millimeter);
    const QSizeF size = pages().pages.front().size;
    const bool landscape = size.width() > size.height();
    // A prepared page has its size as seen, while QPageLayout wants the upright size and turns it
    // for landscape. A page of 297 x 210 is thus passed as 210 x 297 with Landscape.
    return QPageLayout(QPageSize(landscape ? size.transposed() : size, QPageSize::Millimeter),
                       landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(),
                       QPageLayout::Millimeter);
}

// Gives every page of the template the same paper, orientation and margins and prepares the report
// again, which returns the preview to its first page.
bool ReportPreview::applyPageLayout(const QPageLayout &layout)
{
    m_lastError.clear();
    if (!m_report)
        return true; // loaded pages keep their layout; the choice serves printing
    std::vector<ReportPage> &templatePages = m_report->reportTemplate().pages;
    // A copy, so that the template gets its former layout back if the preparation throws.
    const std::vector<ReportPage> before = templatePages;
    const QMarginsF margins = layout.margins(QPageLayout::Millimeter);
    for (ReportPage &page : templatePages) {
        // The upright size, with the orientation kept apart in landscape; currentPageLayout reads
        // the two back in the same form.
        page.paperSize = layout.pageSize().size(QPageSize::Millimeter);
        page.landscape = layout.orientation() == QPageLayout::Landscape;
        page.marginLeft = margins.left();
        page.marginTop = margins.top();
        page.marginRight = margins.right();
        page.marginBottom = margins.bottom();
    }
    try {
        m_report->PrepareReport(true);
    } catch (const Exception &e) {
        templatePages = before;
        return fail(e.message());
    }
    refreshPages();
    return true;
}

void ReportPreview::pageSetup()
{
    PageSetupDialog dialog(this);
    dialog.setPageLayout(currentPageLayout());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QPageLayout layout = dialog.pageLayout();
    // Set whether or not the report can be prepared with the new layout. For loaded pages this is
    // the only effect, as applyPageLayout leaves them alone.
    printer().setPageLayout(layout);
    if (!applyPageLayout(layout))
        showError(m_lastError);
}

// Blocks until the user closes the box. The callers pass m_lastError, which fail has already put
// in the status line.
void ReportPreview::showError(const QString &message)
{
    QMessageBox box(QMessageBox::Warning, windowTitle(), message, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("previewError"));
    box.exec();
}

} // namespace rulfex::report
