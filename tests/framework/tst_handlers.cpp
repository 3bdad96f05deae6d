// The handler connection, the application object's last-resort handler, the message boxes and
// the screen cursor, under a TApplication.

#include "framework/ConnectHandler.h"
#include "framework/MessageRecorder.h"
#include "framework/MessageService.h"
#include "framework/SClientDataSet.h"
#include "framework/SDCOMConnection.h"
#include "framework/Screen.h"
#include "framework/TApplication.h"
#include "framework/Ugnnrmse.h"
#include "platform/dataset/Exception.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <stdexcept>

namespace {

// Gives the tests one signal without arguments and one with two, so that handlers taking fewer
// arguments than the signal sends can be tried.
class Emitter : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void fired();
    void valued(int number, const QString &text);
};

// What a form's handlers look like: named after the component and the event, the sender first.
class Handlers : public QObject
{
    Q_OBJECT
public:
    void Button1Click(QObject *Sender) { senders.append(Sender); }
    // Takes the sender and only the first of the two values that Emitter::valued sends; the
    // connection has to drop the text.
    void Emitter1Valued(QObject *Sender, int number)
    {
        senders.append(Sender);
        numbers.append(number);
    }
    // Has no sender parameter, so the connection must pass the signal's arguments alone.
    void onlyArguments(int number, const QString &text)
    {
        numbers.append(number);
        texts.append(text);
    }
    void noArguments() { ++calls; }
    // Virtual, so that a connection made with a pointer to this member can be seen to reach the
    // override in DerivedHandlers.
    virtual void Overridable(QObject *Sender) { senders.append(Sender); }
    // Counts the call before failing, so the count shows that the handler ran even though it never
    // returns normally. `failure` must be set first: an empty std::function throws
    // std::bad_function_call.
    void Failing(QObject *)
    {
        ++calls;
        failure();
    }

    std::function<void()> failure;
    QList<QObject *> senders;
    QList<int> numbers;
    QStringList texts;
    int calls = 0;
};

class DerivedHandlers : public Handlers
{
    Q_OBJECT
public:
    // Calls the base version, so one click gives one derived call and exactly one recorded sender.
    void Overridable(QObject *Sender) override
    {
        ++derivedCalls;
        Handlers::Overridable(Sender);
    }
    int derivedCalls = 0;
};

// An object whose every event handling fails.
class ThrowingObject : public QObject
{
    Q_OBJECT
public:
    // Only QEvent::User throws. All other events go to QObject as usual.
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw rulfex::Exception(QStringLiteral("Grupo de Usuarios No Válido"));
        return QObject::event(e);
    }
};

// Answers the next message box that opens with `button`, keeping what it showed.
struct BoxAnswer
{
    QString title;
    QString text;
    QStringList buttons;
};

// Call it before opening the box, which blocks its caller; the timer fires inside the box's event
// loop and is armed again until a message box is active. `seen` is kept by reference and must
// outlive the box, and the box must have the given button.
void answerNextBox(QMessageBox::StandardButton button, BoxAnswer &seen)
{
    QTimer::singleShot(0, [button, &seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            answerNextBox(button, seen);
            return;
        }
        // Everything is copied before the click, which closes the box.
        seen.title = box->windowTitle();
        seen.text = box->text();
        for (QAbstractButton *b : box->buttons())
            seen.buttons.append(b->text());
        // The order of the buttons depends on the platform's style; sorted, Aceptar comes before
        // Cancelar everywhere.
        seen.buttons.sort();
        box->button(button)->click();
    });
}

// Restores the connection globals that a test sets.
class ConnectionGlobals
{
public:
    // Takes copies on construction and puts them back in the destructor, which also runs when a
    // failed comparison leaves the test early.
    ConnectionGlobals()
        : m_protocol(gStProtocolo)
        , m_server(gStParSrv)
        , m_alias(gStAliasCnx)
    {
    }
    ~ConnectionGlobals()
    {
        gStProtocolo = m_protocol;
        gStParSrv = m_server;
        gStAliasCnx = m_alias;
    }
    // A copy would write the saved values back a second time, at the end of its own life.
    ConnectionGlobals(const ConnectionGlobals &) = delete;
    ConnectionGlobals &operator=(const ConnectionGlobals &) = delete;

private:
    QString m_protocol;
    QString m_server;
    QString m_alias;
};

using Call = std::function<void()>;

} // namespace

// Lets a Call travel in a test data column, which is stored as a QVariant. The macro specialises a
// Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Call)

class TestHandlers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test, so that a cursor left by one does not affect the next.
    void init() { Screen::restoreDefaultCursor(); }

    void handlerReceivesSenderAndArguments()
    {
        QPushButton button;
        Emitter emitter;
        Handlers handlers;
        connectHandler(&button, &QPushButton::clicked, &handlers, &Handlers::Button1Click);
        connectHandler(&emitter, &Emitter::valued, &handlers, &Handlers::Emitter1Valued);
        connectHandler(&emitter, &Emitter::valued, &handlers, &Handlers::onlyArguments);
        connectHandler(&emitter, &Emitter::fired, &handlers, &Handlers::noArguments);

        button.click();
        Q_EMIT emitter.valued(7, QStringLiteral("siete"));
        Q_EMIT emitter.fired();

        QCOMPARE(handlers.senders, (QList<QObject *> {&button, &emitter}));
        // valued is connected to two handlers and each adds the 7 once. Only one of them takes a
        // sender, so the list of senders holds the button and the emitter, one time each.
        QCOMPARE(handlers.numbers, (QList<int> {7, 7}));
        QCOMPARE(handlers.texts, QStringList {QStringLiteral("siete")});
        QCOMPARE(handlers.calls, 1);
    }

    void handlerOfDerivedClassReplacesBaseOne()
    {
        QPushButton button;
        DerivedHandlers handlers;
        // The pointer names the base member, but the call is virtual and lands in DerivedHandlers.
        // One sender shows that the base version ran once, through the override, and not as a
        // second connection.
        connectHandler(&button, &QPushButton::clicked, &handlers, &Handlers::Overridable);
        button.click();
        QCOMPARE(handlers.derivedCalls, 1);
        QCOMPARE(handlers.senders.size(), 1);
    }

    void connectionEndsWithReceiver()
    {
        QPushButton button;
        auto handlers = std::make_unique<Handlers>();
        connectHandler(&button, &QPushButton::clicked, handlers.get(), &Handlers::Button1Click);
        handlers.reset();
        button.click(); // must not reach the dead receiver
    }

    void thrownMessageIsShown_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        // The number picks what the handler throws in thrownMessageIsShown: 0 the program's own
        // exception, 1 a standard one, 2 a plain int, which carries no text and so gets the
        // general message.
        QTest::newRow("refusal") << 0 << QStringLiteral("Grupo de Usuarios No Válido");
        QTest::newRow("standard exception") << 1 << QStringLiteral("índice fuera de rango");
        QTest::newRow("anything else") << 2 << QStringLiteral("Error inesperado.");
    }

    void thrownMessageIsShown()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        MessageRecorder recorder;
        QPushButton button;
        Handlers handlers;
        handlers.failure = [kind] {
            if (kind == 0)
                throw rulfex::Exception(QStringLiteral("Grupo de Usuarios No Válido"));
            // A standard exception only offers bytes, so the accented first letter also checks
            // that they are read as UTF-8.
            if (kind == 1)
                throw std::out_of_range("índice fuera de rango");
            throw 42;
        };
        connectHandler(&button, &QPushButton::clicked, &handlers, &Handlers::Failing);
        // Stands for a handler that fails during long work: after the error the cursor must be
        // back to the arrow.
        Screen::setCursor(Qt::WaitCursor);

        button.click();
        button.click(); // the program goes on: the handler runs again

        QCOMPARE(handlers.calls, 2);
        QCOMPARE(recorder.count(), 2);
        QCOMPARE(recorder.count(MessageService::Kind::Error), 2);
        QCOMPARE(recorder.lastText(), message);
        QCOMPARE(Screen::cursor(), Qt::ArrowCursor);
    }

    void applicationShowsWhatLeavesAnEventHandler()
    {
        QVERIFY(TApplication::instance());
        MessageRecorder recorder;
        ThrowingObject target;

        QEvent sent(QEvent::User);
        // The exception must be stopped inside the application object before it reaches this call.
        // False then means that the event was not handled.
        QCOMPARE(QCoreApplication::sendEvent(&target, &sent), false);
        QCOMPARE(recorder.lastText(), QStringLiteral("Grupo de Usuarios No Válido"));

        // Through the event loop as well, which goes on running.
        recorder.clear();
        // The queue takes ownership of a posted event, hence the new, whereas the sent one could
        // live on the stack. Delivery needs the event loop, which QTRY_COMPARE runs while it
        // waits.
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        QTRY_COMPARE(recorder.count(MessageService::Kind::Error), 1);
        // A timer started after the failure fires only if the loop still works.
        bool stillRunning = false;
        QTimer::singleShot(0, [&] { stillRunning = true; });
        QTRY_VERIFY(stillRunning);
    }

    void tagIsTheApplicationProperty()
    {
        // The tag is written through the object and read through the static call and the Qt
        // property, then written the other way round, so all of them must share one value.
        TApplication *app = TApplication::instance();
        app->setTag(12);
        QCOMPARE(TApplication::currentTag(), 12);
        QCOMPARE(app->property("Tag").toInt(), 12);
        TApplication::setCurrentTag(3);
        QCOMPARE(app->Tag(), 3);
    }

    // Each call raises the refusal inside a shared library other than the one that defines
    // rulfex::Exception and this program catches it: the type has one identity in every library,
    // so the catch by type matches and the message arrives whole.
    void refusalFromAnotherLibraryIsCaughtByType_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QString>("message");
        // Each lambda is wrapped in Call because the value added must have exactly the column's
        // type. The globals are set inside it, since the data function runs ahead of the test and
        // outside the reach of ConnectionGlobals.
        QTest::newRow("connection, unknown protocol") << Call([] {
            gStProtocolo = QStringLiteral("paloma");
            SDCOMConnection connection;
            connection.Open();
        }) << QStringLiteral("Protocolo de conexión desconocido: \"paloma\".");
        QTest::newRow("connection, server class not registered")
            << Call([] {
                   gStProtocolo = QStringLiteral("local");
                   SDCOMConnection connection;
                   connection.setServerName(QStringLiteral("Ninguno.Registrado"));
                   connection.Open();
               })
            << QStringLiteral("El servidor de aplicaciones \"Ninguno.Registrado\" no está "
                              "registrado.");
        QTest::newRow("dataset, field not found") << Call([] {
            // The dataset was never opened and has no fields, so the lookup by name must refuse.
            SClientDataSet dataSet;
            dataSet.FieldByName(QStringLiteral("año_inexistente"));
        }) << QStringLiteral("Campo 'año_inexistente' no encontrado");
    }

    void refusalFromAnotherLibraryIsCaughtByType()
    {
        QFETCH(Call, call);
        QFETCH(QString, message);
        // Created before the call, which may change the protocol, so that it saves the earlier
        // values.
        ConnectionGlobals restore;
        try {
            call();
            QFAIL("the call did not refuse");
        } catch (const rulfex::Exception &e) {
            QCOMPARE(e.message(), message);
            // what() must give the same text as message(), encoded as UTF-8.
            QCOMPARE(QByteArray(e.what()), message.toUtf8());
        } catch (...) {
            // Reached when something else is thrown or when the type is not recognised across the
            // library boundary; without this branch the exception would leave the test.
            QFAIL("the refusal was not caught as rulfex::Exception");
        }
    }

    void realBoxesAnswerAndAreTitled_data()
    {
        // The enumerations travel as int, which needs no registration as a meta type, and are cast
        // back in the test.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QStringList>("buttons");
        const QStringList ok {QStringLiteral("Aceptar")};
        const QStringList okCancel {QStringLiteral("Aceptar"), QStringLiteral("Cancelar")};
        QTest::newRow("information")
            << int(MessageService::Kind::Information) << int(QMessageBox::Ok) << true << ok;
        QTest::newRow("confirmation OK")
            << int(MessageService::Kind::Confirmation) << int(QMessageBox::Ok) << true << okCancel;
        QTest::newRow("confirmation Cancel") << int(MessageService::Kind::Confirmation)
                                             << int(QMessageBox::Cancel) << false << okCancel;
        QTest::newRow("error") << int(MessageService::Kind::Error) << int(QMessageBox::Ok) << true
                               << ok;
    }

    void realBoxesAnswerAndAreTitled()
    {
        QFETCH(int, kind);
        QFETCH(int, button);
        QFETCH(bool, answer);
        QFETCH(QStringList, buttons);
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Suite de Gestión"));
        BoxAnswer seen;
        // Armed first, because each of the calls below waits until its box is closed.
        answerNextBox(QMessageBox::StandardButton(button), seen);
        const QString text = QStringLiteral("¿Desea eliminar el nodo?");
        // Only a confirmation gives an answer. For the other two kinds the value stays true, which
        // is what their rows expect.
        bool result = true;
        switch (MessageService::Kind(kind)) {
        case MessageService::Kind::Information:
            MessageService::information(text);
            break;
        case MessageService::Kind::Confirmation:
            result = MessageService::confirmation(text);
            break;
        case MessageService::Kind::Error:
            MessageService::error(text);
            break;
        }
        QCOMPARE(result, answer);
        QCOMPARE(seen.text, text);
        // The title has to come from the application's display name set above, as none is passed
        // in the calls.
        QCOMPARE(seen.title, QStringLiteral("Suite de Gestión"));
        QCOMPARE(seen.buttons, buttons);
    }

    void recorderPutsBackThePreviousHandler()
    {
        // The two recorders answer confirmations differently, so the answer tells which one is in
        // force: false from the inner one, with nothing counted by the outer, and true again once
        // the inner scope ends.
        MessageRecorder outer(true);
        {
            MessageRecorder inner(false);
            QCOMPARE(MessageService::confirmation(QStringLiteral("¿Seguro?")), false);
            QCOMPARE(outer.count(), 0);
        }
        QCOMPARE(MessageService::confirmation(QStringLiteral("¿Seguro?")), true);
        QCOMPARE(outer.count(MessageService::Kind::Confirmation), 1);
    }

    void defaultCursorTakesOffEveryOverride()
    {
        // Qt keeps override cursors in a stack and takes off one per restore. After two pushes a
        // single restoreDefaultCursor() must empty it, and likewise when Screen::setCursor() is
        // called twice.
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        QCOMPARE(Screen::cursor(), Qt::BusyCursor);
        Screen::restoreDefaultCursor();
        QVERIFY(!QGuiApplication::overrideCursor());
        Screen::setCursor(Qt::WaitCursor);
        Screen::setCursor(Qt::WaitCursor);
        Screen::restoreDefaultCursor();
        QCOMPARE(Screen::cursor(), Qt::ArrowCursor);
    }
};

int main(int argc, char **argv)
{
    // A main of its own, because QTEST_MAIN would create a plain QApplication and these tests need
    // a TApplication. It is created before the test object and lives until all tests have run.
    TApplication app(argc, argv);
    TestHandlers test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_handlers.moc"
