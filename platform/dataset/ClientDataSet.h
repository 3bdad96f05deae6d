#pragma once

#include "platform/dataset/DataTypes.h"
#include "platform/dataset/DatasetExport.h"
#include "platform/dataset/Field.h"
#include "platform/dataset/Params.h"
#include "platform/dataset/RemoteConnection.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>

namespace rulfex {

class FilterExpression;

enum class DataSetState : quint8 { Inactive, Browse, Edit, Insert };

enum class LocateOption : quint8 { CaseInsensitive = 1, PartialKey = 2 };
Q_DECLARE_FLAGS(LocateOptions, LocateOption)

// A client dataset: it sends its provider name, statement and parameters to the remote server,
// keeps the rows of the answer in memory and sends each posted or deleted row back as one change.
// Every failure is a rulfex::Exception; after one the dataset is as it was before the call.
class RULFEX_DATASET_EXPORT ClientDataSet : public QObject
{
    Q_OBJECT
public:
    explicit ClientDataSet(QObject *parent = nullptr);
    ~ClientDataSet() override;

    // -- Connection and statement
    const QString &ProviderName() const { return m_providerName; }
    void setProviderName(const QString &name) { m_providerName = name; }
    RemoteConnection *RemoteServer() const { return m_remoteServer; }
    void setRemoteServer(RemoteConnection *server) { m_remoteServer = server; }

    const QString &CommandText() const { return m_commandText; }
    // Only on a closed dataset; rebuilds Params from the statement's :name markers.
    void setCommandText(const QString &text);
    QStringList SQL() const; // the statement as lines
    void setSQL(const QStringList &lines) { setCommandText(lines.join(QLatin1Char('\n'))); }
    rulfex::Params &Params() { return m_params; }
    const rulfex::Params &Params() const { return m_params; }

    // -- Filter, evaluated here on the rows received. A malformed expression is refused when
    // filtering is (or is switched) on, and the previous filter stays in force.
    const QString &Filter() const { return m_filter; }
    void setFilter(const QString &expression);
    bool Filtered() const { return m_filtered; }
    void setFiltered(bool filtered);

    // -- Opening and moving
    void Open();
    void Close();
    bool Active() const { return m_state != DataSetState::Inactive; }
    DataSetState State() const { return m_state; }

    // Eof and Bof: First sets Bof, Last sets Eof, Next on the last row
    // sets Eof and stays there, Prior on the first sets Bof. Both hold on an empty dataset.
    void First();
    void Next();
    void Prior();
    void Last();
    bool Eof() const;
    bool Bof() const;
    bool IsEmpty() const { return RecordCount() == 0; }
    int RecordCount() const; // rows that pass the filter
    int RecNo() const; // 1-based among the visible rows, 0 when there is none
    void setRecNo(int recNo);
    // Exact search from the first visible row; moves there and returns true when found.
    // `keyFields` may name several fields separated by ';', with a QVariantList of values.
    bool Locate(const QString &keyFields, const QVariant &keyValues, LocateOptions options = {});

    // -- Fields
    const QList<Field *> &Fields() const { return m_fields; }
    int FieldCount() const { return int(m_fields.size()); }
    Field *FindField(const QString &name) const; // without regard to case; nullptr when missing
    Field &FieldByName(const QString &name) const; // throws when missing
    // A field's stored value in a visible row (0-based) without moving there; null without one.
    QVariant ValueAt(int row, const Field &field) const
    {
        return row >= 0 && row < m_visible.size() && field.m_dataSet == this && field.m_column >= 0
            ? m_rows.at(m_visible.at(row)).value(field.m_column)
            : QVariant();
    }

    // -- Changing rows. Moving, locating, refiltering and starting a new row while a row is being
    // edited or inserted first leaves that mode as CheckBrowseMode does; Close drops the pending
    // row. OnNewRecord runs once the new row's buffer exists, before the caller fills it; its
    // values do not count as Modified. AfterEdit runs right after edit mode starts. When either
    // throws, the dataset goes back to browsing the row it was on.
    void Insert(); // a new row before the current one
    void Append(); // a new row at the end
    void Edit(); // on an empty dataset, starts a new row instead
    // Returns once the server stored the row: one RowChange (Insert: every column's new value;
    // Modify: the values as read and the new ones). Null Required fields are refused before
    // anything is sent. After a refusal the dataset is still in edit or insert mode with the
    // user's values; after success the row stands at its place among the rows (unless it no longer
    // passes the filter) and is what the next Modify starts from.
    void Post();
    void Cancel();
    // The current row; returns once the server removed it (a refusal keeps the row). On a row
    // being inserted it only drops the new row.
    void Delete();
    bool Modified() const { return m_modified; }
    // Leaves edit or insert mode before a move: posts a modified row, cancels an untouched one.
    void CheckBrowseMode();

    // While controls are disabled no data-change notifications are sent; enabling them again sends
    // one row change.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return m_disableCount > 0; }

    // -- Events, as the designer binds them
    std::function<void(ClientDataSet &dataSet)> OnNewRecord;
    std::function<void(ClientDataSet &dataSet)> AfterEdit;
    std::function<void(ClientDataSet &dataSet)> BeforePost;
    std::function<void(ClientDataSet &dataSet)> AfterPost;
    std::function<void(ClientDataSet &dataSet)> AfterOpen;
    std::function<void(ClientDataSet &dataSet)> AfterScroll;

Q_SIGNALS:
    // `field` is the field whose value changed, or nullptr when the current row changed (a move,
    // an open, a close, a post, a cancel, a delete).
    void dataChanged(rulfex::Field *field);
    void stateChanged();

protected:
    virtual void prepareChange(RowChange &change) { Q_UNUSED(change) }

private:
    friend class Field;

    QString describe() const;
    void requireActive() const;
    void requireRemote() const;
    void requireEditing() const;
    RemoteConnection &remote() const;
    const QVariantList *currentRow() const;
    QVariant valueAt(int column) const;
    void storeValue(Field &field, const QVariant &value);
    void addField(Field *field);
    void removeField(Field *field);
    void destroyDynamicFields();
    void resetToClosed();
    void applyFilter(); // rebuilds m_visible from m_rows
    void refilterToFirst();
    FilterExpression *activeFilter() const;
    void checkFilterFields(const FilterExpression &expression) const;
    bool rowPassesFilter(const QVariantList &row) const;
    void checkRequiredFields() const;
    void beginInsert(bool append);
    void discardBuffer();
    void placeInsertedRow();
    void placeModifiedRow();
    void moveTo(int visibleIndex);
    void scrolled();
    void setState(DataSetState state);
    void notifyRowChange();
    void notifyFieldChange(Field *field);
    void notifyStateChange();

    QString m_providerName;
    QPointer<RemoteConnection> m_remoteServer;
    QString m_commandText;
    rulfex::Params m_params;
    QString m_filter;
    bool m_filtered = false;
    std::unique_ptr<FilterExpression> m_filterExpression;
    DataSetState m_state = DataSetState::Inactive;
    QList<Field *> m_fields;
    QList<FieldDef> m_columns;
    QList<QVariantList> m_rows;
    QList<int> m_visible; // indexes into m_rows of the rows that pass the filter
    int m_current = -1; // index into m_visible
    bool m_eof = true;
    bool m_bof = true;
    QVariantList m_editBuffer; // the row being edited or inserted
    int m_insertAt = -1; // index into m_visible where an inserted row goes
    bool m_modified = false;
    int m_disableCount = 0;
    DataSetState m_stateAtDisable = DataSetState::Inactive;
    int m_editRow = -1; // index into m_rows of the row being edited
    bool m_creatingFields = false; // fields made now come from the packet, not persistent
};

// Keeps a dataset's controls still while a loop walks its rows, so that bound controls catch up
// once at the end instead of laying out every row on the way. release() sends that catch-up (its
// handlers may refuse); leaving the scope without it, as an exception does, sends it quietly, since
// the error already on its way is the one to report.
class ControlsDisabledScope
{
public:
    explicit ControlsDisabledScope(ClientDataSet &dataSet)
        : m_dataSet(&dataSet)
    {
        m_dataSet->DisableControls();
    }
    ~ControlsDisabledScope()
    {
        if (!m_dataSet)
            return;
        try {
            m_dataSet->EnableControls();
        } catch (...) {
        }
    }
    ControlsDisabledScope(const ControlsDisabledScope &) = delete;
    ControlsDisabledScope &operator=(const ControlsDisabledScope &) = delete;

    void release()
    {
        ClientDataSet *dataSet = std::exchange(m_dataSet, nullptr);
        if (dataSet)
            dataSet->EnableControls();
    }

private:
    ClientDataSet *m_dataSet;
};

} // namespace rulfex

Q_DECLARE_OPERATORS_FOR_FLAGS(rulfex::LocateOptions)
