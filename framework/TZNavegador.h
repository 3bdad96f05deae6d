#pragma once

#include "framework/FormsExport.h"
#include "platform/dataset/DataSource.h"

#include <QPointer>
#include <QWidget>

class QToolButton;

namespace rulfex {
class DataLink;
}

// The navigator: buttons that move through and change the data source's dataset. Only the
// buttons of `VisibleButtons` are shown; each is enabled when its action makes sense in the
// dataset's state. A deletion is confirmed first. Each button's objectName is its value's name
// ("nbFirst", "nbPrior", ...).
class RULFEX_FORMS_EXPORT TZNavegador : public QWidget
{
    Q_OBJECT
public:
    enum TNavigateBtn {
        nbFirst = 0x001,
        nbPrior = 0x002,
        nbNext = 0x004,
        nbLast = 0x008,
        nbInsert = 0x010,
        nbDelete = 0x020,
        nbEdit = 0x040,
        nbPost = 0x080,
        nbCancel = 0x100,
        nbRefresh = 0x200,
    };
    Q_DECLARE_FLAGS(TButtonSet, TNavigateBtn)
    Q_FLAG(TButtonSet)
    Q_PROPERTY(TButtonSet VisibleButtons READ VisibleButtons WRITE setVisibleButtons)

    static constexpr TButtonSet allButtons()
    {
        return TButtonSet(nbFirst | nbPrior | nbNext | nbLast | nbInsert | nbDelete | nbEdit
                          | nbPost | nbCancel | nbRefresh);
    }

    explicit TZNavegador(QWidget *parent = nullptr);
    ~TZNavegador() override;

    rulfex::DataSource *DataSource() const;
    void setDataSource(rulfex::DataSource *dataSource);
    TButtonSet VisibleButtons() const { return m_visible; }
    void setVisibleButtons(TButtonSet buttons);

    QToolButton *button(TNavigateBtn which) const;
    // Does what the button does, as a click on it does; a refusal is shown.
    void BtnClick(TNavigateBtn which);

Q_SIGNALS:
    // After a button's action ran (also when it was refused).
    void Click(TZNavegador::TNavigateBtn button);

private:
    void addButton(TNavigateBtn which, const QString &hint);
    void updateButtons();
    void perform(TNavigateBtn which);
    void refresh(rulfex::ClientDataSet &data);

    rulfex::DataLink *m_link;
    QList<QPair<TNavigateBtn, QToolButton *>> m_buttons;
    TButtonSet m_visible = allButtons();
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TZNavegador::TButtonSet)
