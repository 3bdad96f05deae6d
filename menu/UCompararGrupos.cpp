#include "menu/UCompararGrupos.h"

#include "ui_UCompararGrupos.h"

#include "framework/MessageService.h"
#include "menu/PendingRow.h"
#include "platform/dataset/Exception.h"

#include <QBrush>
#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>

QList<MenuDifferenceRow> differenceRowsFromAnswer(const QVariant &answer)
{
    const QString wrongShape = QStringLiteral(
        "La respuesta del servidor a la comparación de grupos no tiene seis datos por línea.");
    if (answer.metaType().id() != QMetaType::QVariantList)
        throw rulfex::Exception(wrongShape);
    QList<MenuDifferenceRow> rows;
    for (const QVariant &item : answer.toList()) {
        const QVariantList fields = item.toList();
        if (item.metaType().id() != QMetaType::QVariantList || fields.size() != 6)
            throw rulfex::Exception(wrongShape);
        rows.append({fields.at(0).toString(),
                     fields.at(1).toString(),
                     fields.at(2).toString(),
                     fields.at(3).toString(),
                     fields.at(4).toString(),
                     fields.at(5).toString()});
    }
    return rows;
}

TFrmCompararGrupos::TFrmCompararGrupos(int first,
                                       const QList<Group> &groups,
                                       Compare compare,
                                       QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TFrmCompararGrupos>())
    , m_first(first)
    , m_compare(std::move(compare))
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("Comparar el grupo %1 con otro grupo").arg(first));
    for (const auto &[code, name] : groups) {
        if (code != first)
            ui->CmbGrupo->addItem(QStringLiteral("%1 - %2").arg(code).arg(name), code);
    }
    connect(ui->BtnCerrar, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->BtnComparar, &QPushButton::clicked, this, &TFrmCompararGrupos::compareClicked);
}

TFrmCompararGrupos::~TFrmCompararGrupos() = default;

void TFrmCompararGrupos::compareWith(int second)
{
    ui->CmbGrupo->setCurrentIndex(ui->CmbGrupo->findData(second));
    compareClicked();
}

QString TFrmCompararGrupos::kindText(const QString &kind, int second) const
{
    if (kind == QLatin1String("solo-primero"))
        return QStringLiteral("Solo en el grupo %1").arg(m_first);
    if (kind == QLatin1String("solo-segundo"))
        return QStringLiteral("Solo en el grupo %1").arg(second);
    return QStringLiteral("Otro programa");
}

void TFrmCompararGrupos::compareClicked()
{
    if (ui->CmbGrupo->currentIndex() < 0) {
        MessageService::error(QStringLiteral("Elija el grupo con el que comparar."));
        return;
    }
    const int second = ui->CmbGrupo->currentData().toInt();
    QList<MenuDifferenceRow> differences;
    try {
        differences = m_compare(m_first, second);
    } catch (const std::exception &error) {
        MessageService::error(rulfex::messageOf(error));
        return;
    }
    ui->LstDiferencias->clear();
    for (const MenuDifferenceRow &difference : differences) {
        auto *item = new QTreeWidgetItem(ui->LstDiferencias,
                                         {kindText(difference.kind, second),
                                          difference.path,
                                          difference.firstCode,
                                          difference.secondCode,
                                          difference.firstProgram,
                                          difference.secondProgram});
        // The colours only mark the kind; the first column says it in words.
        const QColor mark = difference.kind == QLatin1String("solo-primero") ? QColor(0, 90, 170)
            : difference.kind == QLatin1String("solo-segundo")               ? QColor(150, 80, 0)
                                                                             : QColor(170, 0, 0);
        for (int column = 0; column < item->columnCount(); ++column)
            item->setForeground(column, QBrush(mark));
    }
    for (int column = 0; column < ui->LstDiferencias->columnCount(); ++column)
        ui->LstDiferencias->resizeColumnToContents(column);
    ui->LblResumen->setText(differences.isEmpty()
                                ? QStringLiteral("Los menús de los grupos %1 y %2 son iguales.")
                                      .arg(m_first)
                                      .arg(second)
                                : QStringLiteral("%1 diferencia(s) entre los grupos %2 y %3.")
                                      .arg(differences.size())
                                      .arg(m_first)
                                      .arg(second));
}
