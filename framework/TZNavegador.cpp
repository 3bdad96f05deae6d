/*
 * Builds a row of tool buttons that move through and edit the client dataset behind a data link.
 * The constructor makes the buttons from buttonLooks and connects the link's signals to
 * updateButtons, which enables those that suit the dataset's state. A click runs through BtnClick
 * to perform, which calls the dataset; afterwards the buttons are updated and Click is emitted.
 * Lookup, visibility and enabling all walk m_buttons, which is filled during construction.
 */
#include "framework/TZNavegador.h"
#include "framework/ConnectHandler.h"
#include "framework/MessageService.h"
#include "platform/dataset/DataLink.h"

#include <QHBoxLayout>
#include <QMetaEnum>
#include <QStyle>
#include <QToolButton>

namespace {

// One button's appearance; the order of the entries in buttonLooks is the order of the buttons in
// the row.
struct ButtonLook
{
    TZNavegador::TNavigateBtn button;
    const char *glyph; // shown when the style has no icon for it
    // SP_CustomBase marks a button without a standard icon, which goes straight to its glyph.
    QStyle::StandardPixmap icon;
    const char *hint;
};

// The symbols are plain text so that every style and font shows them.
constexpr ButtonLook buttonLooks[] = {
    {TZNavegador::nbFirst, "|<", QStyle::SP_MediaSkipBackward, "Primero"},
    {TZNavegador::nbPrior, "<", QStyle::SP_ArrowBack, "Anterior"},
    {TZNavegador::nbNext, ">", QStyle::SP_ArrowForward, "Siguiente"},
    {TZNavegador::nbLast, ">|", QStyle::SP_MediaSkipForward, "Último"},
    {TZNavegador::nbInsert, "+", QStyle::SP_CustomBase, "Insertar"},
    {TZNavegador::nbDelete, "-", QStyle::SP_CustomBase, "Eliminar"},
    {TZNavegador::nbEdit, "Editar", QStyle::SP_CustomBase, "Editar"},
    {TZNavegador::nbPost, "Grabar", QStyle::SP_DialogApplyButton, "Grabar"},
    {TZNavegador::nbCancel, "Cancelar", QStyle::SP_DialogCancelButton, "Cancelar"},
    {TZNavegador::nbRefresh, "Refrescar", QStyle::SP_BrowserReload, "Refrescar"},
};

// The enumerator's own name, such as "nbFirst", which serves as the button's object name. Renaming
// an enumerator therefore changes the name by which findChild reaches the button.
QString buttonName(TZNavegador::TNavigateBtn which)
{
    const QMetaEnum names = QMetaEnum::fromType<TZNavegador::TButtonSet>();
    return QString::fromLatin1(names.valueToKey(which));
}

bool isEditing(const rulfex::ClientDataSet &data)
{
    return data.State() == rulfex::DataSetState::Edit
        || data.State() == rulfex::DataSetState::Insert;
}

} // namespace

TZNavegador::TZNavegador(QWidget *parent)
    : QWidget(parent)
    , m_link(new rulfex::DataLink(this))
{
    connect(m_link, &rulfex::DataLink::dataChanged, this, &TZNavegador::updateButtons);
    connect(m_link, &rulfex::DataLink::stateChanged, this, &TZNavegador::updateButtons);
    connect(m_link, &rulfex::DataLink::dataSetChanged, this, &TZNavegador::updateButtons);
    // The layout has to exist before the loop, since addButton adds to layout().
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    for (const ButtonLook &look : buttonLooks) {
        // Hints are read as UTF-8 because "Último" is not plain ASCII; the glyphs below are read
        // as Latin-1 and should stay ASCII.
        addButton(look.button, QString::fromUtf8(look.hint));
        // addButton appends to m_buttons, so the last entry is the button just made.
        QToolButton *added = m_buttons.constLast().second;
        if (look.icon != QStyle::SP_CustomBase)
            added->setIcon(style()->standardIcon(look.icon, nullptr, added));
        // This covers both a button that asked for no icon and a style that returned an empty one.
        if (added->icon().isNull())
            added->setText(QString::fromLatin1(look.glyph));
    }
    updateButtons();
}

TZNavegador::~TZNavegador() = default;

void TZNavegador::addButton(TNavigateBtn which, const QString &hint)
{
    auto *added = new QToolButton(this);
    added->setObjectName(buttonName(which));
    added->setToolTip(hint);
    added->setAccessibleName(hint);
    added->setAutoRaise(true);
    // A click leaves the keyboard focus where it was, so the user can go on typing in the same
    // control.
    added->setFocusPolicy(Qt::NoFocus);
    layout()->addWidget(added);
    m_buttons.append({which, added});
    connect(added, &QToolButton::clicked, this, [this, which] { BtnClick(which); });
}

QToolButton *TZNavegador::button(TNavigateBtn which) const
{
    for (const auto &[kind, widget] : m_buttons) {
        if (kind == which)
            return widget;
    }
    return nullptr;
}

rulfex::DataSource *TZNavegador::DataSource() const
{
    return m_link->dataSource();
}

void TZNavegador::setDataSource(rulfex::DataSource *dataSource)
{
    m_link->setDataSource(dataSource);
}

void TZNavegador::setVisibleButtons(TButtonSet buttons)
{
    m_visible = buttons;
    for (const auto &[kind, widget] : std::as_const(m_buttons))
        widget->setVisible(m_visible.testFlag(kind));
}

void TZNavegador::updateButtons()
{
    const rulfex::ClientDataSet *data = m_link->dataSet();
    const bool active = data && data->Active();
    const bool editing = active && isEditing(*data);
    // Without an open dataset both numbers stay 0 and every button ends up disabled.
    const int rows = active ? data->RecordCount() : 0;
    const int recNo = active ? data->RecNo() : 0;
    // While a row is inserted it has no number yet: moving away is possible both ways.
    const bool canGoUp = active && rows > 0 && (recNo == 0 ? editing : recNo > 1);
    // With 5 rows, record 1 allows only down, record 5 only up, and record 3 both. Record 0 allows
    // both while editing and neither otherwise; with no rows neither is possible.
    const bool canGoDown = active && rows > 0 && (recNo == 0 ? editing : recNo < rows);
    for (const auto &[kind, widget] : std::as_const(m_buttons)) {
        bool enabled = false;
        switch (kind) {
        case nbFirst:
        case nbPrior:
            enabled = canGoUp;
            break;
        case nbNext:
        case nbLast:
            enabled = canGoDown;
            break;
        case nbInsert:
            enabled = active;
            break;
        // A row being edited or inserted has to be posted or cancelled before deleting is offered.
        case nbDelete:
            enabled = active && rows > 0 && !editing;
            break;
        case nbEdit:
            enabled = active && !editing && rows > 0;
            break;
        case nbPost:
        case nbCancel:
            enabled = editing;
            break;
        case nbRefresh:
            enabled = active && !editing;
            break;
        }
        widget->setEnabled(enabled);
    }
}

void TZNavegador::BtnClick(TNavigateBtn which)
{
    runHandler([&] { perform(which); });
    updateButtons();
    // Click comes last, so its receivers find the action done and the buttons updated. It reports
    // the press, not a change: it is also emitted when the user declines a deletion or no dataset
    // is open.
    Q_EMIT Click(which);
}

void TZNavegador::perform(TNavigateBtn which)
{
    rulfex::ClientDataSet *data = m_link->dataSet();
    if (!data || !data->Active())
        return;
    switch (which) {
    case nbFirst:
        data->First();
        break;
    case nbPrior:
        data->Prior();
        break;
    case nbNext:
        data->Next();
        break;
    case nbLast:
        data->Last();
        break;
    case nbInsert:
        data->Insert();
        break;
    case nbDelete:
        if (MessageService::confirmation(QStringLiteral("¿Eliminar el registro?")))
            data->Delete();
        break;
    case nbEdit:
        data->Edit();
        break;
    case nbPost:
        data->Post();
        break;
    case nbCancel:
        data->Cancel();
        break;
    case nbRefresh:
        refresh(*data);
        break;
    }
}

// Reads the rows again from the server and comes back to the same row number where it can.
void TZNavegador::refresh(rulfex::ClientDataSet &data)
{
    // The row number is taken before Close, while the dataset still has its position.
    const int recNo = data.RecNo();
    data.Close();
    data.Open();
    // If row 8 was current and 5 rows come back, the position becomes row 5. Only the number is
    // restored, so a different record may be current when rows were added or removed meanwhile.
    if (recNo > 1)
        data.setRecNo(qMin(recNo, data.RecordCount()));
}
