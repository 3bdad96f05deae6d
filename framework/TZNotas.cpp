/*
 * Finds, reads and writes notes kept in an INI file, one settings group per form and record. A
 * click runs the whole path: take the record's key from the dataset, read its group, edit the text
 * in a modal dialog, and write it back if it changed. Reading and writing build the group name in
 * the same helper, so they must be given the same record key to meet.
 */
#include "framework/TZNotas.h"
#include "framework/ConnectHandler.h"
#include "framework/TZNotasDialog.h"
#include "platform/dataset/Exception.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>

namespace {

// The piece of a storage key that stands for the notes of the form as a whole.
const QString wholeForm = QStringLiteral("(forma)");

// Keys come from the data: slashes and the other characters QSettings gives a meaning to must
// not make groups of their own.
QString encodeKeyPiece(const QString &piece)
{
    // Percent-encoding also covers parentheses, so a record whose value is "(forma)" becomes
    // "%28forma%29" and cannot collide with the key of the whole form.
    return QString::fromLatin1(QUrl::toPercentEncoding(piece));
}

} // namespace

TZNotas::TZNotas(QWidget *parent)
    : QToolButton(parent)
{
    setAutoRaise(true);
    setToolTip(QStringLiteral("Notas"));
    setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView, nullptr, this));
    setText(QStringLiteral("Notas"));
    connect(this, &QToolButton::clicked, this, [this] { Execute(); });
}

TZNotas::~TZNotas() = default;

QString TZNotas::notesFilePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("notas.ini"));
}

QString TZNotas::RegistroActual() const
{
    // Without a field the notes belong to the form, so no dataset is needed and the empty result
    // selects the form's own key.
    if (m_campo.isEmpty())
        return {};
    if (!m_dataSet || !m_dataSet->Active() || m_dataSet->IsEmpty())
        throw rulfex::Exception(QStringLiteral("No hay un registro para tomar notas."));
    // The value is trimmed, so keys that differ only in surrounding spaces share their notes. A
    // blank value is refused, because an empty key would land on the whole form's notes.
    const QString value = m_dataSet->FieldByName(m_campo).AsString().trimmed();
    if (value.isEmpty())
        throw rulfex::Exception(QStringLiteral("No hay un registro para tomar notas."));
    return value;
}

QString TZNotas::storageGroup(const QString &registro) const
{
    // Falls back to the top-level window's object name. With Forma "Clientes" and record "A/1" the
    // group is "Clientes/A%2F1".
    const QString forma = m_forma.isEmpty() ? window()->objectName() : m_forma;
    return encodeKeyPiece(forma) + QLatin1Char('/')
        + (registro.isEmpty() ? wholeForm : encodeKeyPiece(registro));
}

TZNotas::Nota TZNotas::LeerNota(const QString &registro) const
{
    // A record without notes has no group here: the values come back as empty strings and an
    // invalid date.
    QSettings store(notesFilePath(), QSettings::IniFormat);
    store.beginGroup(storageGroup(registro));
    return {store.value(QStringLiteral("texto")).toString(),
            store.value(QStringLiteral("usuario")).toString(),
            store.value(QStringLiteral("fecha")).toDateTime()};
}

void TZNotas::GuardarNota(const QString &registro, const QString &texto) const
{
    // The configuration folder may not exist yet on a first save.
    QDir().mkpath(QFileInfo(notesFilePath()).absolutePath());
    QSettings store(notesFilePath(), QSettings::IniFormat);
    const QString group = storageGroup(registro);
    if (texto.trimmed().isEmpty()) {
        // Removes the group with its author and date too, so the record reads as one that has no
        // notes.
        store.remove(group);
    } else {
        store.beginGroup(group);
        store.setValue(QStringLiteral("texto"), texto);
        store.setValue(QStringLiteral("usuario"), m_codigoUsuario);
        store.setValue(QStringLiteral("fecha"), QDateTime::currentDateTime());
        store.endGroup();
    }
    // Writes to disk now, so that the status checked next includes a failed write.
    store.sync();
    if (store.status() != QSettings::NoError)
        throw rulfex::Exception(
            QStringLiteral("No se pudieron guardar las notas en %1.").arg(notesFilePath()));
}

void TZNotas::Execute()
{
    runHandler([this] {
        // The key is read once, before the editor opens, and reused for saving, so the text goes
        // back to the record it was read from.
        const QString registro = RegistroActual();
        const Nota nota = LeerNota(registro);
        TZNotasDialog editor(window());
        editor.setTitulo(m_tituloForma);
        editor.setRegistro(registro.isEmpty()
                               ? QStringLiteral("Notas de la forma")
                               : QStringLiteral("Registro: %1 = %2").arg(m_campo, registro));
        editor.setModificado(nota.usuario, nota.fecha);
        editor.setText(nota.texto);
        // Unchanged text is not stored; otherwise pressing Aceptar would replace the last author
        // and date.
        if (editor.exec() == QDialog::Accepted && editor.Text() != nota.texto)
            GuardarNota(registro, editor.Text());
    });
}
