#pragma once

#include "platform/report/preview/ReportUiExport.h"

#include <QDialog>
#include <QPageLayout>

class QComboBox;
class QDoubleSpinBox;
class QRadioButton;

namespace rulfex::report {

// Paper, orientation and margins for the pages of a report. It needs no printer, so it works
// the same on machines without one; the preview prepares the report again with the result.
class RULFEX_REPORT_UI_EXPORT PageSetupDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PageSetupDialog(QWidget *parent = nullptr);

    void setPageLayout(const QPageLayout &layout);
    QPageLayout pageLayout() const;

private:
    QComboBox *m_paper = nullptr;
    QRadioButton *m_portrait = nullptr;
    QRadioButton *m_landscape = nullptr;
    QDoubleSpinBox *m_left = nullptr;
    QDoubleSpinBox *m_top = nullptr;
    QDoubleSpinBox *m_right = nullptr;
    QDoubleSpinBox *m_bottom = nullptr;
    QPageSize m_customSize;
};

} // namespace rulfex::report
