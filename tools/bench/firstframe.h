#pragma once

// Shared by the bench's child programs: the moment a window's first frame is complete, on
// the system-wide monotonic clock, so a parent can subtract the moment it spawned them.

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <ctime>
#include <functional>

namespace bench {

inline qint64 monotonicNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Calls back once, when control is back in the event loop after the window's first paint
// event: by then every child widget of that frame has painted too and the frame is flushed.
class FirstFrame : public QObject
{
public:
    FirstFrame(QWidget *window, std::function<void(qint64 ns)> done)
        : QObject(window), callback(std::move(done))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && callback) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                const auto call = std::move(callback);
                callback = nullptr;
                call(monotonicNs());
            });
        }
        return false;
    }

private:
    std::function<void(qint64)> callback;
};

} // namespace bench
