#pragma once

#include "host/HostOptions.h"
#include "host/ModuleLibrary.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class QAction;

// The suite's main window: it opens the option "Menu General" by loading the module and showing
// the window whose handle the module returns.
class HostWindow : public QMainWindow
{
    Q_OBJECT
public:
    HostWindow(const HostOptions &options, QString password);
    ~HostWindow() override;

    // Loads the module and shows its main form; throws rulfex::Exception when the load fails.
    void openMenuGeneral();
    void closeMenuGeneral();
    bool isMenuGeneralOpen() const { return m_moduleWindow != nullptr; }
    QWidget *moduleWindow() const { return m_moduleWindow; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void toggleMenuGeneral(bool open);
    void passSizeToModule();
    void showPlaceholder();
    QString geometryKey() const;
    void saveWindowGeometry();

    HostOptions m_options;
    QString m_password;
    std::unique_ptr<ModuleLibrary> m_module;
    QPointer<QWidget> m_moduleWindow;
    QAction *m_menuGeneral = nullptr;
    bool m_shown = false; // only a window that was on screen has a geometry worth keeping
};
