#pragma once

// The preview of a menu import: the file's nodes as the import would create them in the group,
// each with what is done to it (created, added beside the group's own nodes, or added under a new
// code where its branch's codes are taken), a choice between merging and replacing, and the
// refusal (with its place) when the file cannot be imported, in which case nothing can be
// confirmed. Replacing a menu that has nodes asks first, saying how many are removed.

#include <QDialog>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class TFrmImportarMenu;
}

// One node an import creates: its final code, and the code it has in the file.
struct ImportNodeRow
{
    QString code;
    QString name;
    QString parent;
    QString program;
    QString fileCode;
};

// What an import does, or would do, as the server answers it.
struct ImportPreview
{
    int removed = 0; // nodes of the group that a replace deletes
    QList<ImportNodeRow> created; // parents first
    int recodedBranches = 0;
    int fileGroup = 0; // the group the file was exported from
    QString fileGroupName;
};

// The preview in an answer of PlanearImportacion or ImportarMenu. Throws rulfex::Exception when
// the answer does not have that shape.
ImportPreview importPreviewFromAnswer(const QVariant &answer);

enum class MenuImportMode { Merge, Replace };

// The server's word for the mode: "FUSIONAR" or "REEMPLAZAR".
QString importModeWord(MenuImportMode mode);

// The question asked before a replace deletes the group's nodes; empty when it deletes none or
// when merging.
QString replaceQuestion(MenuImportMode mode, const ImportPreview &preview, const QString &group);

// What the preview says is done to one node.
QString importNodeAction(MenuImportMode mode, const ImportNodeRow &node);

class TFrmImportarMenu : public QDialog
{
    Q_OBJECT
public:
    // Plans the import in the mode chosen; throws the refusal when the file cannot be imported.
    using Planner = std::function<ImportPreview(MenuImportMode mode)>;

    // `group` names the target group ("2 - VENTAS") in the texts.
    TFrmImportarMenu(const QString &fileName,
                     const QString &group,
                     Planner planner,
                     QWidget *parent = nullptr);
    ~TFrmImportarMenu() override;

    MenuImportMode mode() const;
    // Null while the file is refused.
    const ImportPreview *preview() const;
    QString refusal() const { return m_refusal; }

private:
    void replan();
    void showPreview();
    void importClicked();

    std::unique_ptr<Ui::TFrmImportarMenu> ui;
    QString m_fileName;
    QString m_group;
    Planner m_planner;
    std::optional<ImportPreview> m_preview;
    QString m_refusal;
};
