/*
 * Keeps a table view and a dataset on the same row, in both directions. When the dataset moves,
 * the model reports its row and the grid selects it; when the user moves in the grid, the dataset
 * is asked to follow, and the grid then returns to whatever row the dataset is really on. A flag
 * marks selections made by the first path so that they do not start the second. Column widths are
 * worked out again at each model reset.
 */
#include "framework/TZanforDBgrid.h"
#include "framework/ConnectHandler.h"
#include "framework/DataSetModel.h"

#include <QHeaderView>
#include <QScopedValueRollback>

namespace {

// A column is never narrower or wider than this many characters, whatever its field's size.
constexpr int minimumColumnChars = 4;
constexpr int maximumColumnChars = 40;

} // namespace

TZanforDBgrid::TZanforDBgrid(QWidget *parent)
    : QTableView(parent)
    , m_model(new rulfex::DataSetModel(this))
{
    // Must come before the connection to selectionModel() below, because setting a model gives the
    // view a new selection model.
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The view opens no cell editors, whatever the user presses or clicks.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(true);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);

    connect(
        m_model, &rulfex::DataSetModel::currentRowChanged, this, &TZanforDBgrid::selectCurrentRow);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TZanforDBgrid::fitColumns);
    connect(selectionModel(),
            &QItemSelectionModel::currentRowChanged,
            this,
            &TZanforDBgrid::onCurrentChanged);
}

TZanforDBgrid::~TZanforDBgrid() = default;

rulfex::DataSource *TZanforDBgrid::DataSource() const
{
    return m_model->dataSource();
}

void TZanforDBgrid::setDataSource(rulfex::DataSource *dataSource)
{
    m_model->setDataSource(dataSource);
}

QStringList TZanforDBgrid::Columns() const
{
    return m_model->columns();
}

void TZanforDBgrid::setColumns(const QStringList &fieldNames)
{
    m_model->setColumns(fieldNames);
}

// Shows the dataset's row, counted from 0, as current and selected; a negative row means there is
// none and clears both.
void TZanforDBgrid::selectCurrentRow(int row)
{
    // Makes onCurrentChanged ignore the changes made here. The rollback restores the former value
    // on each return path, also in nested calls.
    const QScopedValueRollback following(m_following, true);
    if (row < 0) {
        selectionModel()->clearSelection();
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        return;
    }
    // Keeps the user's column while the row changes; without a current cell the column is -1 and
    // becomes 0.
    const int column = qMax(currentIndex().column(), 0);
    const QModelIndex target = m_model->index(row, column);
    if (!target.isValid())
        return;
    // Setting the current index also selects its row. If the index is already right but the row
    // has lost its selection, only the selection is put back.
    if (currentIndex() != target)
        selectionModel()->setCurrentIndex(
            target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else if (!selectionModel()->isRowSelected(row, {}))
        selectionModel()->select(target,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(target);
}

// Moves the dataset to the row the user went to. By now the view has already moved, so a refused
// move has to be undone in the view.
void TZanforDBgrid::onCurrentChanged(const QModelIndex &current)
{
    if (m_following || !current.isValid())
        return;
    rulfex::ClientDataSet *data = DataSource() ? DataSource()->DataSet() : nullptr;
    // Record numbers start at 1 and rows at 0: row 4 is record 5. If the dataset is already there,
    // nothing is asked of it.
    if (!data || !data->Active() || data->RecNo() == current.row() + 1)
        return;
    // Leaving a modified row posts it; a refusal is shown and the dataset stays where it was.
    runHandler([&] { data->setRecNo(current.row() + 1); });
    // Whatever happened, the selection shows the dataset's row.
    selectCurrentRow(m_model->currentRow());
}

void TZanforDBgrid::fitColumns()
{
    const int charWidth = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    for (int column = 0; column < m_model->columnCount(); ++column) {
        const rulfex::Field *field = m_model->fieldAt(column);
        // The wider of field and label counts, within the limits: a width of 10 under an 11-letter
        // label gives 11 characters, a width of 200 gives 40, and a width of 2 labelled "Id" gives
        // 4.
        const int chars = qBound(minimumColumnChars,
                                 qMax(field->DisplayWidth(), int(field->DisplayLabel().size())),
                                 maximumColumnChars);
        // The 12 extra pixels leave room around the text: 11 characters of 7 pixels give 89. The
        // last column is stretched to fill the view in any case.
        setColumnWidth(column, chars * charWidth + 12);
    }
}
