#pragma once

#include <QObject>

class QEvent;

// Application-wide event filter that lets the mouse drag any widget whose "canMove"
// property is true: left press, then moves; a release of any button ends the drag.
class AppInit : public QObject
{
    Q_OBJECT

public:
    // The one process-wide instance, created on first call from any thread and deleted
    // at process exit.
    static AppInit *instance();

    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    // Installs the instance as an event filter on the application object.
    void start();

private:
    AppInit() = default;
};
