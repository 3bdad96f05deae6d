/*
 * Holds the rows of a server query in memory and lets callers walk, filter, search and change
 * them, sending each change back as one RowChange. Open fills m_rows from the received packet;
 * applyFilter derives m_visible, a list of indexes into m_rows, and m_current is in turn an index
 * into m_visible. Edits collect in m_editBuffer and reach m_rows in Post, after applyUpdate has
 * returned without throwing. The state decides whether values are read from the buffer or from the
 * stored row. Moves first call CheckBrowseMode to settle a pending row, and signals to bound
 * controls are held back while controls are disabled.
 */
#include "platform/dataset/ClientDataSet.h"

#include "platform/dataset/Exception.h"
#include "platform/dataset/FilterExpression.h"

namespace rulfex {

namespace {

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

bool isTextType(FieldType type)
{
    return type == FieldType::String || type == FieldType::FixedChar;
}

// A name not yet used among `taken`, made by numbering repeats as the server may send a column
// name twice (a join over tables that share column names).
QString uniqueName(const QString &name, const QStringList &taken)
{
    if (!taken.contains(name, Qt::CaseInsensitive))
        return name;
    // Candidates are compared without regard to case too: for columns ID, ID and id the results
    // are ID, ID_1 and id_2, because id_1 already counts as taken.
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1_%2").arg(name).arg(n);
        if (!taken.contains(candidate, Qt::CaseInsensitive))
            return candidate;
    }
}

// Returns the first match, so a persistent field whose name occurs twice in the packet binds to
// the earlier column; -1 means no such column.
int columnNamed(const QList<FieldDef> &columns, const QString &name)
{
    for (int i = 0; i < columns.size(); ++i) {
        if (columns.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

} // namespace

ClientDataSet::ClientDataSet(QObject *parent)
    : QObject(parent)
{
}

ClientDataSet::~ClientDataSet()
{
    // The fields die with their dataset; they must not reach back into it while it is going.
    const QList<Field *> fields = m_fields;
    m_fields.clear();
    for (Field *field : fields) {
        field->m_dataSet = nullptr;
        delete field;
    }
}

// -- Messages and checks

QString ClientDataSet::describe() const
{
    return objectName().isEmpty() ? QStringLiteral("El conjunto de datos")
                                  : QStringLiteral("El conjunto de datos '%1'").arg(objectName());
}

void ClientDataSet::requireActive() const
{
    if (!Active())
        throw Exception(QStringLiteral("%1 está cerrado").arg(describe()));
}

void ClientDataSet::requireEditing() const
{
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        throw Exception(
            QStringLiteral("%1 no está en modo de edición o inserción").arg(describe()));
}

// m_remoteServer is a QPointer, so a connection object destroyed elsewhere reads as null here and
// ends in the first message instead of a dangling access.
void ClientDataSet::requireRemote() const
{
    if (!m_remoteServer)
        throw Exception(QStringLiteral("%1 no tiene servidor remoto asignado").arg(describe()));
    if (m_providerName.isEmpty())
        throw Exception(QStringLiteral("%1 no tiene proveedor asignado").arg(describe()));
}

RemoteConnection &ClientDataSet::remote() const
{
    requireRemote();
    return *m_remoteServer;
}

// -- Statement

void ClientDataSet::setCommandText(const QString &text)
{
    if (Active())
        throw Exception(
            QStringLiteral("%1 está abierto: no se puede cambiar su instrucción").arg(describe()));
    // The statement is parsed before the text is stored, so an exception from the parser leaves
    // the previous m_commandText in place.
    m_params.ParseStatement(text);
    m_commandText = text;
}

QStringList ClientDataSet::SQL() const
{
    // Splitting an empty text would give a list with one empty line; a dataset without a statement
    // has no lines.
    if (m_commandText.isEmpty())
        return {};
    return m_commandText.split(QLatin1Char('\n'));
}

// -- Fields

void ClientDataSet::addField(Field *field)
{
    // Fields that Open creates from the packet skip both checks: uniqueName has already kept their
    // names apart.
    if (!m_creatingFields) {
        if (Active())
            throw Exception(
                QStringLiteral("%1 está abierto: no se pueden añadir campos").arg(describe()));
        if (FindField(field->FieldName()))
            throw Exception(QStringLiteral("El campo '%1' ya existe en %2")
                                .arg(field->FieldName(), objectName()));
    }
    m_fields.append(field);
}

void ClientDataSet::removeField(Field *field)
{
    m_fields.removeOne(field);
}

Field *ClientDataSet::FindField(const QString &name) const
{
    for (Field *field : m_fields) {
        if (field->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return field;
    }
    return nullptr;
}

Field &ClientDataSet::FieldByName(const QString &name) const
{
    if (Field *field = FindField(name))
        return *field;
    throw Exception(QStringLiteral("Campo '%1' no encontrado").arg(name));
}

// Removes the fields that Open made from a packet. Persistent fields stay, which is how the next
// Open tells the two ways of working apart.
void ClientDataSet::destroyDynamicFields()
{
    // Collected first and removed in a second loop, since taking entries out of m_fields while
    // iterating over it would invalidate the iteration.
    QList<Field *> dynamic;
    for (Field *field : std::as_const(m_fields)) {
        if (!field->m_persistent)
            dynamic.append(field);
    }
    for (Field *field : dynamic) {
        m_fields.removeOne(field);
        field->m_dataSet = nullptr;
        delete field;
    }
}

// In Edit and Insert the buffer stands in for the row, so readers see values not yet posted. In
// Browse the lookup takes two steps: with m_visible = [0, 2, 5] and m_current = 1 the result is
// m_rows[2]. The pointer holds only until the rows or the buffer change.
const QVariantList *ClientDataSet::currentRow() const
{
    switch (m_state) {
    case DataSetState::Edit:
    case DataSetState::Insert:
        return &m_editBuffer;
    case DataSetState::Browse:
        if (m_current >= 0 && m_current < m_visible.size())
            return &m_rows.at(m_visible.at(m_current));
        return nullptr;
    case DataSetState::Inactive:
        break;
    }
    return nullptr;
}

QVariant ClientDataSet::valueAt(int column) const
{
    // A closed dataset, an empty one and a field not bound to a column (m_column is -1) all read
    // as a null value instead of failing.
    const QVariantList *row = currentRow();
    if (!row || column < 0 || column >= row->size())
        return {};
    return row->at(column);
}

// Checks neither the state nor the column: it must be reached only in Edit or Insert and with a
// bound field. Storing a value equal to the old one still marks the row as modified.
void ClientDataSet::storeValue(Field &field, const QVariant &value)
{
    m_editBuffer[field.m_column] = value;
    m_modified = true;
    notifyFieldChange(&field);
}

// -- Opening and closing

namespace {

// Whether a received value already is what convertValue would make of it: most values come in
// their column's own type, and a large open would spend much of its time copying them.
bool hasColumnType(const QVariant &value, FieldType type)
{
    // Nulls take the long way through convertValue, which decides what a null becomes for the
    // column.
    if (isNullValue(value))
        return false;
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return type == FieldType::String || type == FieldType::FixedChar;
    case QMetaType::Int:
        // An int fits a SmallInt column as it is only within 16 bits: 1200 is kept, while 40000
        // goes on to convertValue. An int for a LargeInt column is converted as well.
        return type == FieldType::Integer
            || (type == FieldType::SmallInt && value.toInt() >= -32768 && value.toInt() <= 32767);
    case QMetaType::LongLong:
        return type == FieldType::LargeInt;
    case QMetaType::Double:
        return type == FieldType::Float;
    default:
        return false;
    }
}

// Brings every value of a received row to the type of its column's field.
void convertRow(QVariantList &row, const QList<FieldDef> &columns, int rowNumber)
{
    // Indexes the row by column number, so the row must have at least as many values as there are
    // columns; Open checks this before calling.
    for (int c = 0; c < columns.size(); ++c) {
        const FieldDef &column = columns.at(c);
        if (hasColumnType(row.at(c), column.type))
            continue;
        QVariant converted;
        if (!convertValue(row.at(c), column.type, converted))
            throw Exception(QStringLiteral("El valor '%1' de la columna '%2' (fila %3) no es "
                                           "válido como %4")
                                .arg(row.at(c).toString(), column.name)
                                .arg(rowNumber)
                                .arg(fieldTypeName(column.type)));
        row[c] = converted;
    }
}

} // namespace

// The packet is checked and converted in local variables first, so a refusal there leaves the
// dataset closed and its members untouched. Calling it on an open dataset does not fetch again; a
// reload needs Close first.
void ClientDataSet::Open()
{
    if (Active())
        return;
    DataPacket packet = remote().getRecords(m_providerName, m_commandText, m_params.toList());

    QList<FieldDef> columns = packet.fields;
    // Close destroys the packet-made fields, so fields present at this point were created before
    // opening.
    const bool persistent = !m_fields.isEmpty();
    QList<int> fieldColumns;
    if (persistent) {
        // The persistent fields decide the types; every one of them needs its column.
        for (const Field *field : std::as_const(m_fields)) {
            const int column = columnNamed(columns, field->FieldName());
            if (column < 0)
                throw Exception(QStringLiteral("%1: la consulta no devolvió la columna '%2'")
                                    .arg(objectName(), field->FieldName()));
            // The field's type replaces the server's before convertRow runs, so values are
            // converted to what the field expects. Columns without a persistent field keep the
            // server's type and still travel in each RowChange.
            columns[column].type = field->DataType();
            columns[column].size = field->Size();
            columns[column].required = field->Required();
            fieldColumns.append(column);
        }
    }

    for (int r = 0; r < packet.rows.size(); ++r) {
        QVariantList &row = packet.rows[r];
        if (row.size() != columns.size())
            throw Exception(QStringLiteral("El servidor devolvió un paquete de datos no válido: la "
                                           "fila %1 tiene %2 valores y se esperaban %3")
                                .arg(r + 1)
                                .arg(row.size())
                                .arg(columns.size()));
        convertRow(row, columns, r + 1);
    }

    // Members change from here on. The bindings in fieldColumns run parallel to m_fields and are
    // applied only now that every field has found its column.
    m_columns = columns;
    m_rows = std::move(packet.rows);
    if (persistent) {
        for (int i = 0; i < m_fields.size(); ++i)
            m_fields.at(i)->m_column = fieldColumns.at(i);
    } else {
        m_creatingFields = true;
        QStringList names;
        for (int c = 0; c < columns.size(); ++c) {
            const FieldDef &def = columns.at(c);
            const QString name = uniqueName(def.name, names);
            names.append(name);
            auto *field = new Field(this, name, def.type, def.size);
            field->m_column = c;
            field->setRequired(def.required);
        }
        m_creatingFields = false;
    }

    // A filter set while the dataset was closed has been parsed but not checked against field
    // names, since the fields may not have existed. A failure here undoes the load; the state is
    // still Inactive, so no signal is due.
    try {
        if (FilterExpression *filter = activeFilter())
            checkFilterFields(*filter);
        applyFilter();
    } catch (...) {
        resetToClosed();
        throw;
    }
    m_current = m_visible.isEmpty() ? -1 : 0;
    m_bof = true;
    m_eof = m_visible.isEmpty();
    // Rows, fields and cursor are complete before the state changes, so listeners to stateChanged
    // can already read the first row.
    setState(DataSetState::Browse);
    notifyRowChange();
    if (AfterOpen)
        AfterOpen(*this);
    if (AfterScroll)
        AfterScroll(*this);
}

// Leaves the state alone so that both Close and a failed Open can use it. The statement,
// parameters and filter survive for the next Open; persistent fields are only unbound.
void ClientDataSet::resetToClosed()
{
    m_editBuffer.clear();
    m_editRow = -1;
    m_insertAt = -1;
    m_modified = false;
    m_rows.clear();
    m_visible.clear();
    m_columns.clear();
    m_current = -1;
    m_bof = true;
    m_eof = true;
    destroyDynamicFields();
    for (Field *field : std::as_const(m_fields))
        field->m_column = -1;
}

void ClientDataSet::Close()
{
    if (!Active())
        return;
    resetToClosed();
    setState(DataSetState::Inactive);
    notifyRowChange();
}

// -- Filter

FilterExpression *ClientDataSet::activeFilter() const
{
    // Null stands both for filtering switched off and for a blank filter text; in either case
    // every row passes.
    return m_filtered ? m_filterExpression.get() : nullptr;
}

// Checked up front because the lookup in rowPassesFilter runs only when a row is tested: on a
// dataset without rows a wrong name would go unnoticed.
void ClientDataSet::checkFilterFields(const FilterExpression &expression) const
{
    for (const QString &name : expression.fieldNames()) {
        if (!FindField(name))
            throw Exception(QStringLiteral("Filtro no válido: campo '%1' no encontrado").arg(name));
    }
}

bool ClientDataSet::rowPassesFilter(const QVariantList &row) const
{
    const FilterExpression *filter = activeFilter();
    if (!filter)
        return true;
    // Names are resolved against the row passed in, not the current one, so rows can be tested
    // without moving the cursor.
    return filter->matches([this, &row](const QString &name) -> QVariant {
        const Field *field = FindField(name);
        if (!field || field->m_column < 0 || field->m_column >= row.size())
            throw Exception(QStringLiteral("Filtro no válido: campo '%1' no encontrado").arg(name));
        return row.at(field->m_column);
    });
}

void ClientDataSet::applyFilter()
{
    // Built aside, so an exception during evaluation keeps the old m_visible. Indexes come out in
    // ascending order, for example [0, 2, 3] when rows 1 and 4 of five fail; placing and removing
    // rows preserves that order.
    QList<int> visible;
    visible.reserve(m_rows.size());
    for (int r = 0; r < m_rows.size(); ++r) {
        if (rowPassesFilter(m_rows.at(r)))
            visible.append(r);
    }
    m_visible = std::move(visible);
}

void ClientDataSet::setFilter(const QString &expression)
{
    // Parse and check first, so that a refused expression leaves the previous one in force.
    std::unique_ptr<FilterExpression> parsed;
    // While filtering is off the text is stored unparsed, and setFiltered parses it when filtering
    // is switched on.
    if (m_filtered && !isBlank(expression))
        parsed = std::make_unique<FilterExpression>(expression);
    if (Active() && m_filtered) {
        if (parsed)
            checkFilterFields(*parsed);
        // May post a pending row, still under the old filter. It comes before the assignments, so
        // a refused post leaves the old filter standing.
        CheckBrowseMode();
    }
    m_filter = expression;
    m_filterExpression = std::move(parsed);
    if (Active() && m_filtered)
        refilterToFirst();
}

void ClientDataSet::setFiltered(bool filtered)
{
    if (filtered == m_filtered)
        return;
    std::unique_ptr<FilterExpression> parsed;
    if (filtered && !isBlank(m_filter))
        parsed = std::make_unique<FilterExpression>(m_filter);
    if (Active()) {
        if (parsed)
            checkFilterFields(*parsed);
        CheckBrowseMode();
    }
    // Assigned after the parse, the field check and the settling of a pending row, each of which
    // can throw; until then the old setting is in force.
    m_filtered = filtered;
    m_filterExpression = std::move(parsed);
    if (Active())
        refilterToFirst();
}

void ClientDataSet::refilterToFirst()
{
    applyFilter();
    m_current = m_visible.isEmpty() ? -1 : 0;
    m_bof = true;
    m_eof = m_visible.isEmpty();
    scrolled();
}

// -- Moving

void ClientDataSet::scrolled()
{
    // Disabled controls hold back the signal but not AfterScroll, which runs on each move even
    // inside a ControlsDisabledScope.
    notifyRowChange();
    if (AfterScroll)
        AfterScroll(*this);
}

void ClientDataSet::First()
{
    requireActive();
    CheckBrowseMode();
    m_current = m_visible.isEmpty() ? -1 : 0;
    m_bof = true;
    m_eof = m_visible.isEmpty();
    scrolled();
}

void ClientDataSet::Last()
{
    requireActive();
    CheckBrowseMode();
    // On an empty dataset this gives -1, the value that stands for no current row.
    m_current = int(m_visible.size()) - 1;
    m_bof = m_visible.isEmpty();
    m_eof = true;
    scrolled();
}

void ClientDataSet::Next()
{
    requireActive();
    CheckBrowseMode();
    // Eof comes one call after reaching the last row: with three rows, two calls move from index 0
    // to 2 and the third sets m_eof without moving or notifying. A loop that runs until Eof
    // therefore handles the last row too.
    if (m_eof)
        return;
    m_bof = false;
    if (m_current + 1 < m_visible.size()) {
        ++m_current;
        scrolled();
    } else {
        m_eof = true;
    }
}

void ClientDataSet::Prior()
{
    requireActive();
    CheckBrowseMode();
    if (m_bof)
        return;
    m_eof = false;
    if (m_current > 0) {
        --m_current;
        scrolled();
    } else {
        m_bof = true;
    }
}

bool ClientDataSet::Eof() const
{
    return !Active() || m_eof;
}

bool ClientDataSet::Bof() const
{
    return !Active() || m_bof;
}

int ClientDataSet::RecordCount() const
{
    return Active() ? int(m_visible.size()) : 0;
}

int ClientDataSet::RecNo() const
{
    // A row being inserted has no number yet. Without a current row, m_current is -1 and the
    // result is 0.
    if (m_state == DataSetState::Inactive || m_state == DataSetState::Insert)
        return 0;
    return m_current + 1;
}

void ClientDataSet::setRecNo(int recNo)
{
    requireActive();
    CheckBrowseMode();
    // The range is tested after CheckBrowseMode because posting can change how many rows are
    // visible. A number outside it moves nothing and raises no error.
    if (recNo < 1 || recNo > m_visible.size())
        return;
    moveTo(recNo - 1);
}

// Needs a valid index into m_visible. Both flags are cleared even on the first or last row, so Bof
// is false after a Locate that lands on row one.
void ClientDataSet::moveTo(int visibleIndex)
{
    m_current = visibleIndex;
    m_bof = false;
    m_eof = false;
    scrolled();
}

namespace {

// A null key matches only null values. The options apply to text alone: with both set, key "ab"
// finds "ABC". Other types are compared for equality, which relies on Locate having converted the
// key to the field's type.
bool keyMatches(const QVariant &value, const QVariant &key, FieldType type, LocateOptions options)
{
    if (isNullValue(key))
        return isNullValue(value);
    if (isNullValue(value))
        return false;
    if (isTextType(type)) {
        const Qt::CaseSensitivity cs = options.testFlag(LocateOption::CaseInsensitive)
            ? Qt::CaseInsensitive
            : Qt::CaseSensitive;
        const QString text = value.toString();
        const QString wanted = key.toString();
        return options.testFlag(LocateOption::PartialKey) ? text.startsWith(wanted, cs)
                                                          : text.compare(wanted, cs) == 0;
    }
    return value == key;
}

} // namespace

bool ClientDataSet::Locate(const QString &keyFields,
                           const QVariant &keyValues,
                           LocateOptions options)
{
    requireActive();
    QList<const Field *> fields;
    for (const QString &name : keyFields.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (!isBlank(name))
            fields.append(&FieldByName(name.trimmed()));
    }
    if (fields.isEmpty())
        throw Exception(QStringLiteral("Locate: no se indicó ningún campo de búsqueda"));

    QVariantList keys;
    // A single field accepts a bare value or a list of one; several fields need a list of the same
    // length, such as two values for "A;B".
    if (fields.size() == 1 && keyValues.metaType().id() != QMetaType::QVariantList)
        keys.append(keyValues);
    else
        keys = keyValues.toList();
    if (keys.size() != fields.size())
        throw Exception(QStringLiteral("Locate: se esperaban %1 valores para '%2'")
                            .arg(fields.size())
                            .arg(keyFields));

    // A key that cannot be a value of its field matches no row.
    for (int k = 0; k < keys.size(); ++k) {
        QVariant converted;
        // Returns before CheckBrowseMode, so a row being edited stays in edit mode in this case.
        if (!convertValue(keys.at(k), fields.at(k)->DataType(), converted))
            return false;
        keys[k] = converted;
    }

    // Settles the pending row before the scan, since a post can change both the rows and
    // m_visible. When nothing matches, the cursor stays where it is.
    CheckBrowseMode();
    for (int v = 0; v < m_visible.size(); ++v) {
        const QVariantList &row = m_rows.at(m_visible.at(v));
        bool all = true;
        for (int k = 0; k < keys.size() && all; ++k) {
            const Field *field = fields.at(k);
            all = keyMatches(row.at(field->m_column), keys.at(k), field->DataType(), options);
        }
        if (all) {
            moveTo(v);
            return true;
        }
    }
    return false;
}

// -- Changing rows

void ClientDataSet::CheckBrowseMode()
{
    requireActive();
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    // A refused Post throws, so the move that called this does not take place and the user's
    // values remain in the buffer.
    if (m_modified)
        Post();
    else
        Cancel();
}

void ClientDataSet::Insert()
{
    requireActive();
    CheckBrowseMode();
    beginInsert(false);
}

void ClientDataSet::Append()
{
    requireActive();
    CheckBrowseMode();
    beginInsert(true);
}

void ClientDataSet::beginInsert(bool append)
{
    // Insert takes the current row's position and Append the end: with three visible rows and
    // m_current = 1 that is 1 or 3. m_current itself is not changed, so cancelling returns to the
    // same row.
    m_insertAt = append || m_current < 0 ? int(m_visible.size()) : m_current;
    m_editBuffer = QVariantList(m_columns.size());
    m_editRow = -1;
    m_modified = false;
    setState(DataSetState::Insert);
    if (OnNewRecord) {
        try {
            OnNewRecord(*this);
        } catch (...) {
            // Controls may already have shown the new row through the state change, so they are
            // told to read the old one again.
            discardBuffer();
            setState(DataSetState::Browse);
            notifyRowChange();
            throw;
        }
    }
    // Defaults set by the handler do not count as the user's changes.
    m_modified = false;
    notifyRowChange();
}

void ClientDataSet::Edit()
{
    requireActive();
    if (m_state == DataSetState::Edit || m_state == DataSetState::Insert)
        return;
    if (m_visible.isEmpty()) {
        Insert(); // nothing to edit: callers rely on Edit starting a new row here
        return;
    }
    // The buffer is a copy; m_rows keeps the values as read, which Post needs as oldValues.
    m_editRow = m_visible.at(m_current);
    m_editBuffer = m_rows.at(m_editRow);
    m_modified = false;
    setState(DataSetState::Edit);
    if (AfterEdit) {
        try {
            AfterEdit(*this);
        } catch (...) {
            discardBuffer();
            setState(DataSetState::Browse);
            notifyRowChange();
            throw;
        }
    }
}

void ClientDataSet::discardBuffer()
{
    m_editBuffer.clear();
    m_editRow = -1;
    m_insertAt = -1;
    m_modified = false;
}

// Runs after BeforePost, so that handler can still fill in required values. Fields without a
// column are skipped.
void ClientDataSet::checkRequiredFields() const
{
    for (const Field *field : m_fields) {
        if (field->Required() && field->m_column >= 0
            && isNullValue(m_editBuffer.value(field->m_column)))
            throw Exception(
                QStringLiteral("El campo '%1' debe tener un valor").arg(field->DisplayLabel()));
    }
}

void ClientDataSet::Post()
{
    requireActive();
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    if (BeforePost)
        BeforePost(*this);
    checkRequiredFields();

    const bool inserting = m_state == DataSetState::Insert;
    RowChange change;
    change.kind = inserting ? ChangeKind::Insert : ChangeKind::Modify;
    change.columns = m_columns;
    // Taken from the stored row, not the buffer, so the server receives the values as they were
    // before the edit.
    if (!inserting)
        change.oldValues = m_rows.at(m_editRow);
    change.newValues = m_editBuffer;
    // Alterations made to the change here go to the server only; the local row is taken from
    // m_editBuffer. An exception here or from applyUpdate leaves state and buffer as they were,
    // ready for another try.
    prepareChange(change);
    remote().applyUpdate(m_providerName, change);

    // Stored: the row takes its place among the rows and is what the next change starts from.
    if (inserting)
        placeInsertedRow();
    else
        placeModifiedRow();
    m_bof = m_eof = m_visible.isEmpty();
    // The buffer is dropped only after the row has been placed, and before the signals, whose
    // listeners then read the stored row.
    discardBuffer();
    setState(DataSetState::Browse);
    notifyRowChange();
    if (AfterPost)
        AfterPost(*this);
}

// With m_visible = [1, 3, 5] and m_insertAt = 1 the row goes into m_rows at 3, the indexes from 3
// up shift to give [1, 4, 6], and entry 3 is put at position 1: [1, 3, 4, 6]. If the filter
// rejects the row, m_current still names the row it named before.
void ClientDataSet::placeInsertedRow()
{
    const bool atEnd = m_insertAt >= m_visible.size();
    const int rowIndex = atEnd ? int(m_rows.size()) : m_visible.at(m_insertAt);
    m_rows.insert(rowIndex, m_editBuffer);
    for (int &index : m_visible) {
        if (index >= rowIndex)
            ++index;
    }
    if (rowPassesFilter(m_rows.at(rowIndex))) {
        const int position = atEnd ? int(m_visible.size()) : m_insertAt;
        m_visible.insert(position, rowIndex);
        m_current = position;
    } else if (m_current < 0 && !m_visible.isEmpty()) {
        m_current = 0;
    }
}

void ClientDataSet::placeModifiedRow()
{
    m_rows[m_editRow] = m_editBuffer;
    if (rowPassesFilter(m_rows.at(m_editRow)))
        return;
    // The changed row no longer passes the filter: the next visible row becomes current.
    m_visible.removeAt(m_current);
    // For m_visible = [0, 2, 5], dropping position 1 leaves m_current at 1, now row 5. Dropping
    // position 2 steps back to 1, the new last row, and dropping the only row gives -1.
    m_current = qMin(m_current, int(m_visible.size()) - 1);
}

void ClientDataSet::Cancel()
{
    if (m_state != DataSetState::Edit && m_state != DataSetState::Insert)
        return;
    discardBuffer();
    setState(DataSetState::Browse);
    // m_current did not move during the edit or insert, so listeners find the previous row again;
    // AfterScroll does not run.
    notifyRowChange();
}

void ClientDataSet::Delete()
{
    requireActive();
    if (m_state == DataSetState::Insert) {
        Cancel(); // the new row was never stored
        return;
    }
    if (m_visible.isEmpty() || m_current < 0)
        throw Exception(
            QStringLiteral("%1 está vacío: no hay registro que eliminar").arg(describe()));

    // In Edit both expressions name the same row. Pending edits are not sent: oldValues comes from
    // m_rows.
    const int rowIndex = m_state == DataSetState::Edit ? m_editRow : m_visible.at(m_current);
    RowChange change;
    change.kind = ChangeKind::Delete;
    change.columns = m_columns;
    change.oldValues = m_rows.at(rowIndex);
    prepareChange(change);
    remote().applyUpdate(m_providerName, change);

    // Local rows change only once the server has accepted. Removing row 2 from m_visible = [0, 2,
    // 5] leaves [0, 5], and the shift makes it [0, 4], because later rows moved down by one in
    // m_rows.
    m_rows.removeAt(rowIndex);
    m_visible.removeAt(m_current);
    for (int &index : m_visible) {
        if (index > rowIndex)
            --index;
    }
    m_current = qMin(m_current, int(m_visible.size()) - 1);
    m_bof = m_eof = m_visible.isEmpty();
    discardBuffer();
    setState(DataSetState::Browse);
    scrolled();
}

// -- Notifications

void ClientDataSet::DisableControls()
{
    // Calls nest: only the outermost one records the state, which EnableControls later compares
    // with.
    if (m_disableCount++ == 0)
        m_stateAtDisable = m_state;
}

void ClientDataSet::EnableControls()
{
    // A surplus call is ignored, so the count cannot go below zero.
    if (m_disableCount == 0)
        return;
    if (--m_disableCount > 0)
        return;
    // Only the net difference is announced: going from Browse to Edit and back while disabled
    // sends no stateChanged. The row change that follows is sent in any case.
    if (m_stateAtDisable != m_state)
        Q_EMIT stateChanged();
    Q_EMIT dataChanged(nullptr);
}

void ClientDataSet::setState(DataSetState state)
{
    // Setting the state it already has sends no signal, so listeners hear about real transitions
    // only.
    if (m_state == state)
        return;
    m_state = state;
    notifyStateChange();
}

void ClientDataSet::notifyRowChange()
{
    if (!ControlsDisabled())
        Q_EMIT dataChanged(nullptr);
}

void ClientDataSet::notifyFieldChange(Field *field)
{
    if (!ControlsDisabled())
        Q_EMIT dataChanged(field);
}

void ClientDataSet::notifyStateChange()
{
    if (!ControlsDisabled())
        Q_EMIT stateChanged();
}

} // namespace rulfex
