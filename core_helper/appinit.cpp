#include "core_helper/appinit.h"

#include <QAtomicPointer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QWidget>
#include <QWindow>

// Deletes the instance when static objects are destroyed at normal exit.
struct AppInitOwner
{
    QAtomicPointer<AppInit> pointer;
    ~AppInitOwner() { delete pointer.loadAcquire(); }
};

namespace {
AppInitOwner owner;

// One drag at a time for the whole process, shared by every window.
bool dragPressed = false;
QPoint dragOffset;

// A Wayland client can neither place nor move its own window: move() does nothing there, so
// the compositor has to move it. Every Qt Wayland platform plugin's name starts so.
bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}
} // namespace

AppInit *AppInit::instance()
{
    AppInit *self = owner.pointer.loadAcquire();
    if (self) {
        return self;
    }
    static QMutex creationLock; // constructed, thread-safely, on the first call
    QMutexLocker locker(&creationLock);
    self = owner.pointer.loadAcquire();
    if (!self) {
        self = new AppInit;
        // A first call from a worker thread must not leave the filter in that thread,
        // or the application object would refuse it.
        QCoreApplication *app = QCoreApplication::instance();
        if (app && self->thread() != app->thread()) {
            self->moveToThread(app->thread());
        }
        owner.pointer.storeRelease(self);
    }
    return self;
}

void AppInit::start()
{
    qApp->installEventFilter(this);
}

bool AppInit::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->property("canMove").toBool()) {
        return QObject::eventFilter(watched, event);
    }
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget) {
        return QObject::eventFilter(watched, event);
    }

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            if (onWayland() && widget->isWindow() && widget->windowHandle()
                && widget->windowHandle()->startSystemMove()) {
                break;
            }
            dragPressed = true;
            dragOffset = mouse->globalPos() - widget->pos();
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        dragPressed = false;
        break;
    case QEvent::MouseMove:
        if (dragPressed) {
            widget->move(static_cast<QMouseEvent *>(event)->globalPos() - dragOffset);
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
