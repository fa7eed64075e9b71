// The worker threads' synchronous calls through Qt's event loop: they run on
// the main thread wherever it serves (the loop, a modal box, the waits), and
// the waits end on time.

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/QtMainThread.h"
#include "threads/Event.h"

class DispatcherTest : public QObject {
    Q_OBJECT

private slots:
    void callRunsOnTheMainThreadAndHandsBackErrors() {
        tkr::QtMainThreadDispatcher dispatcher;
        QThread* ranOn = nullptr;
        bool rethrown = false;
        std::atomic<bool> finished{false};
        std::thread worker([&] {
            dispatcher.Synchronize([&] { ranOn = QThread::currentThread(); });
            try {
                dispatcher.Synchronize([] { throw std::runtime_error("в обработчике"); });
            } catch (const std::runtime_error&) {
                rethrown = true;
            }
            finished = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 10000);
        worker.join();
        QCOMPARE(ranOn, QThread::currentThread());
        QVERIFY(rethrown);
    }

    void modalBoxKeepsServing() {
        tkr::QtMainThreadDispatcher dispatcher;
        QMessageBox box(QMessageBox::NoIcon, "caption", "text", QMessageBox::Ok);
        std::thread worker;
        // The worker calls while the box is open; its routine closes the box,
        // so exec() returns only if the box's loop served the call.
        QMetaObject::invokeMethod(
            &box,
            [&] {
                worker = std::thread([&] { dispatcher.Synchronize([&] { box.accept(); }); });
            },
            Qt::QueuedConnection);
        box.exec();
        worker.join();
    }

    void waitServingServesUntilSignalledOrTimedOut() {
        tkr::QtMainThreadDispatcher dispatcher;
        tkr::platform::Event stopped;
        int served = 0;
        // The worker needs the main thread before it can signal, as a transfer
        // thread delivering its last read does.
        std::thread worker([&] {
            for (int i = 0; i < 3; ++i) dispatcher.Synchronize([&] { ++served; });
            stopped.Signal();
        });
        QVERIFY(dispatcher.WaitServing(stopped, 10000));
        worker.join();
        QCOMPARE(served, 3);

        tkr::platform::Event never;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!dispatcher.WaitServing(never, 50));
        QVERIFY(clock.elapsed() >= 50);
    }

    void serveUntilWakesOnRequest() {
        tkr::QtMainThreadDispatcher dispatcher;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            done = true;
            dispatcher.WakeWaiter();
        });
        dispatcher.ServeUntil([&] { return done.load(); });
        worker.join();
    }
};

QTEST_MAIN(DispatcherTest)
#include "DispatcherTest.moc"
