/*
 * Carries calls from worker threads to the GUI thread and lets that thread wait for a worker.
 * Synchronize blocks its caller until the application object's thread has handled the call, so
 * that thread must be processing events; WaitServingGui does so in a local loop.
 */
#include "platform/ui/sync.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <exception>

void Synchronize(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // Exceptions must not escape into Qt's event delivery, so the pointer takes them across; the
    // blocking call keeps this local alive meanwhile.
    std::exception_ptr error;
    QMetaObject::invokeMethod(
        app,
        [&] {
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (error)
        std::rethrow_exception(error);
}

void WaitServingGui(QThread& thread) {
    if (thread.isFinished() || !thread.isRunning())
        return;
    QEventLoop loop;
    // Queued, because finished is emitted in the worker while the loop belongs to the waiting
    // thread.
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // The thread may have ended between the test and the connection.
    if (thread.isFinished())
        return;
    loop.exec();
    thread.wait();
}
