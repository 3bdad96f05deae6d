/*
 * Lets the user choose paper, orientation and margins, and converts between those widgets and a
 * QPageLayout. The widgets themselves hold the state, apart from the size object kept for a paper
 * outside the fixed list. A caller fills the dialog with setPageLayout, runs it, and reads the
 * choice back with pageLayout, which builds a new layout on each call.
 */
#include "platform/report/preview/PageSetupDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include <array>

namespace rulfex::report {

namespace {

// The combo box lists the papers in this order. Each entry carries its page size id as data, so
// reordering the list does not change what a choice means.
constexpr std::array kPapers {QPageSize::Letter,
                              QPageSize::Legal,
                              QPageSize::A4,
                              QPageSize::A3,
                              QPageSize::A5,
                              QPageSize::Executive};

// The spin box bounds and rounds what setPageLayout puts in it: a margin of 120 mm becomes 100,
// and 12.34 becomes 12.3. Such a layout therefore does not come back unchanged from pageLayout.
QDoubleSpinBox *marginSpin(const char *objectName, QWidget *parent)
{
    auto *spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QString::fromLatin1(objectName));
    spin->setRange(0, 100);
    spin->setDecimals(1);
    spin->setSingleStep(1);
    spin->setSuffix(QStringLiteral(" mm"));
    return spin;
}

} // namespace

PageSetupDialog::PageSetupDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("pageSetupDialog"));
    setWindowTitle(tr("Configurar página"));
    setModal(true);

    m_paper = new QComboBox(this);
    m_paper->setObjectName(QStringLiteral("paperCombo"));
    for (QPageSize::PageSizeId id : kPapers) {
        const QPageSize size(id);
        const QSizeF mm = size.size(QPageSize::Millimeter);
        // The dimensions shown are those of the upright sheet and do not follow the orientation
        // buttons.
        m_paper->addItem(tr("%1 (%2 × %3 mm)").arg(size.name()).arg(mm.width()).arg(mm.height()),
                         int(id));
    }

    // Both radio buttons share this group box as parent, which makes them exclusive: checking one
    // unchecks the other.
    auto *orientation = new QGroupBox(tr("Orientación"), this);
    m_portrait = new QRadioButton(tr("Vertical"), orientation);
    m_portrait->setObjectName(QStringLiteral("portraitRadio"));
    m_landscape = new QRadioButton(tr("Horizontal"), orientation);
    m_landscape->setObjectName(QStringLiteral("landscapeRadio"));
    auto *orientationLayout = new QHBoxLayout(orientation);
    orientationLayout->addWidget(m_portrait);
    orientationLayout->addWidget(m_landscape);

    auto *margins = new QGroupBox(tr("Márgenes"), this);
    m_left = marginSpin("marginLeftSpin", margins);
    m_top = marginSpin("marginTopSpin", margins);
    m_right = marginSpin("marginRightSpin", margins);
    m_bottom = marginSpin("marginBottomSpin", margins);
    auto *marginLayout = new QFormLayout(margins);
    marginLayout->addRow(tr("Izquierdo"), m_left);
    marginLayout->addRow(tr("Superior"), m_top);
    marginLayout->addRow(tr("Derecho"), m_right);
    marginLayout->addRow(tr("Inferior"), m_bottom);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Cancel only closes the dialog and leaves the edited values in the widgets, so the caller
    // must check the dialog's result before using pageLayout.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    auto *paperRow = new QFormLayout;
    paperRow->addRow(tr("Papel"), m_paper);
    layout->addLayout(paperRow);
    layout->addWidget(orientation);
    layout->addWidget(margins);
    layout->addWidget(buttons);
    // Sets the starting values through the same path callers use. It must stay after the creation
    // of the combo box, radio buttons and spin boxes, because setPageLayout writes to them all.
    setPageLayout(QPageLayout(QPageSize(QPageSize::Letter),
                              QPageLayout::Portrait,
                              QMarginsF(10, 10, 10, 10),
                              QPageLayout::Millimeter));
}

void PageSetupDialog::setPageLayout(const QPageLayout &layout)
{
    int index = m_paper->findData(int(layout.pageSize().id()));
    if (index < 0) {
        // A paper of the template's own size is offered as it is.
        m_customSize = layout.pageSize();
        const QSizeF mm = m_customSize.size(QPageSize::Millimeter);
        m_paper->addItem(tr("Del reporte (%1 × %2 mm)").arg(mm.width()).arg(mm.height()),
                         int(QPageSize::Custom));
        index = m_paper->count() - 1;
    }
    m_paper->setCurrentIndex(index);
    (layout.orientation() == QPageLayout::Landscape ? m_landscape : m_portrait)->setChecked(true);
    // Asking for millimetres converts margins held in another unit, such as points or inches, to
    // the unit of the spin boxes.
    const QMarginsF m = layout.margins(QPageLayout::Millimeter);
    m_left->setValue(m.left());
    m_top->setValue(m.top());
    m_right->setValue(m.right());
    m_bottom->setValue(m.bottom());
}

// The size stays upright and the orientation turns it: Letter in landscape gives a full page of
// about 279 × 216 mm.
QPageLayout PageSetupDialog::pageLayout() const
{
    const auto id = QPageSize::PageSizeId(m_paper->currentData().toInt());
    // The Custom id alone carries no dimensions, so the stored size object supplies them.
    const QPageSize size = id == QPageSize::Custom ? m_customSize : QPageSize(id);
    QPageLayout layout(size,
                       m_landscape->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(),
                       QPageLayout::Millimeter);
    // Margins are taken as given; whether the bands still fit is for the report to say.
    layout.setMode(QPageLayout::FullPageMode);
    // The mode must be set first, because in standard mode Qt refuses margins beyond the page: 90
    // mm on a paper 80 mm wide would be dropped and the zero margins kept. The returned layout
    // stays in full page mode, so its paintRect() covers the whole sheet and the margins have to
    // be read separately.
    layout.setMargins(
        QMarginsF(m_left->value(), m_top->value(), m_right->value(), m_bottom->value()));
    return layout;
}

} // namespace rulfex::report
