/*
 * Hosts a window that belongs to a loaded module inside one main window, with a label in its place
 * while the module is closed. The menu action leads through toggleMenuGeneral to openMenuGeneral
 * or closeMenuGeneral; code that calls openMenuGeneral directly gets the exceptions that the
 * toggle turns into a message. m_moduleWindow is the open state, and the action's check mark is
 * brought into line with it. Geometry is stored per user, and size changes are passed on to the
 * module.
 */
#include "host/HostWindow.h"

#include "framework/MessageService.h"
#include "platform/dataset/Exception.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QResizeEvent>
#include <QSettings>

HostWindow::HostWindow(const HostOptions &options, QString password)
    : m_options(options)
    , m_password(std::move(password))
{
    setObjectName(QStringLiteral("HostWindow"));
    setWindowTitle(QStringLiteral("Rulfex - Suite de Gestión"));
    QMenu *options_ = menuBar()->addMenu(QStringLiteral("&Opciones"));
    m_menuGeneral = options_->addAction(QStringLiteral("Menu General"));
    m_menuGeneral->setObjectName(QStringLiteral("actMenuGeneral"));
    m_menuGeneral->setCheckable(true);
    options_->addSeparator();
    QAction *quit = options_->addAction(QStringLiteral("&Salir"));
    connect(quit, &QAction::triggered, this, &QWidget::close);
    connect(m_menuGeneral, &QAction::toggled, this, &HostWindow::toggleMenuGeneral);

    showPlaceholder();
    resize(1024, 720);
    // For a user with nothing stored, restoreGeometry gets an empty array and changes nothing, so
    // the 1024 by 720 above stands.
    restoreGeometry(QSettings().value(geometryKey()).toByteArray());
}

HostWindow::~HostWindow()
{
    saveWindowGeometry();
    // The module has to free its window while m_module still exists; the members are destroyed
    // only after this body.
    closeMenuGeneral();
}

// Each user of the machine's account finds the window where he left it.
QString HostWindow::geometryKey() const
{
    const QString user = m_options.user.trimmed().toUpper();
    // " ana " and "ANA" share the key ventanas/ANA; a blank user gets ventanas/_.
    return QStringLiteral("ventanas/%1").arg(user.isEmpty() ? QStringLiteral("_") : user);
}

void HostWindow::saveWindowGeometry()
{
    if (m_shown)
        QSettings().setValue(geometryKey(), saveGeometry());
}

void HostWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    m_shown = true;
}

void HostWindow::closeEvent(QCloseEvent *event)
{
    saveWindowGeometry();
    QMainWindow::closeEvent(event);
}

void HostWindow::toggleMenuGeneral(bool open)
{
    try {
        if (open)
            openMenuGeneral();
        else
            closeMenuGeneral();
    } catch (const rulfex::Exception &e) {
        // The action has already flipped when this slot runs, so a failure puts it back;
        // unblocked, that would emit toggled and run the slot again.
        const QSignalBlocker blocker(m_menuGeneral);
        m_menuGeneral->setChecked(isMenuGeneralOpen());
        MessageService::error(e.message());
    }
}

void HostWindow::openMenuGeneral()
{
    if (m_moduleWindow)
        return;
    // The library object is kept after a close, so reopening uses it again; if loading throws,
    // m_module stays empty and the next attempt loads afresh.
    if (!m_module)
        m_module = std::make_unique<ModuleLibrary>(m_options.modulePath);
    // The pointer lasts only as long as the string it was taken from, so the arguments below are
    // members, not temporaries.
    const auto text = [](const QString &s) {
        return reinterpret_cast<const char16_t *>(s.utf16());
    };
    uint32_t handle = 0;
    try {
        handle = m_module->ZqLoadDllW(0,
                                      text(m_options.protocol),
                                      text(m_options.alias),
                                      text(m_options.server),
                                      text(m_options.user),
                                      text(m_password),
                                      text(m_options.company),
                                      text(m_options.params),
                                      text(m_options.versionDate));
    } catch (...) {
        m_module->ZqUnLoadDll(); // frees whatever the failed load had created
        throw;
    }
    QWidget *window = QWidget::find(WId(handle));
    if (!window) {
        m_module->ZqUnLoadDll();
        throw rulfex::Exception(
            QStringLiteral("El módulo devolvió una ventana que no existe (%1).").arg(handle));
    }
    takeCentralWidget()->deleteLater();
    window->setParent(this, Qt::Widget);
    setCentralWidget(window);
    window->show();
    m_moduleWindow = window;
    {
        const QSignalBlocker blocker(m_menuGeneral);
        m_menuGeneral->setChecked(true);
    }
    // Resizes that came before m_moduleWindow was set were not passed on, so the module gets its
    // first size here.
    passSizeToModule();
}

void HostWindow::closeMenuGeneral()
{
    if (!m_moduleWindow || !m_module)
        return;
    // The module frees its own window: take it back from the main window first.
    takeCentralWidget();
    m_moduleWindow->setParent(nullptr);
    m_module->ZqUnLoadDll();
    m_moduleWindow = nullptr;
    showPlaceholder();
    const QSignalBlocker blocker(m_menuGeneral);
    m_menuGeneral->setChecked(false);
}

void HostWindow::showPlaceholder()
{
    auto *placeholder = new QLabel(QStringLiteral("Elija una opción del menú Opciones."), this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
}

void HostWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    passSizeToModule();
}

void HostWindow::passSizeToModule()
{
    if (m_moduleWindow && m_module && centralWidget() == m_moduleWindow)
        m_module->CambiarTamano(m_moduleWindow->width(), m_moduleWindow->height());
}
