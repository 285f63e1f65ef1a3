#pragma once

// Gathers the messages the process logs (qDebug, qWarning, ...) while it lives. By default
// they stop here; PassOn::Yes hands each on to the handler that was there before, so that
// Qt Test still sees it. Captures nest: the inner one gathers, the outer one resumes when
// it ends. Qt Core only.

#include <QList>
#include <QMutexLocker>
#include <QPair>
#include <QRecursiveMutex>
#include <QStringList>

class MessageCapture
{
public:
    enum class PassOn { No, Yes };

    explicit MessageCapture(PassOn passOn = PassOn::No) : passOn(passOn == PassOn::Yes)
    {
        QMutexLocker lock(&guard());
        outer = current();
        current() = this;
        previous = qInstallMessageHandler(&MessageCapture::handler);
    }

    ~MessageCapture()
    {
        QMutexLocker lock(&guard());
        qInstallMessageHandler(previous);
        current() = outer;
    }

    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    // Every message so far, in order.
    QStringList messages() const
    {
        QMutexLocker lock(&guard());
        QStringList texts;
        for (const auto &message : seen)
            texts << message.second;
        return texts;
    }

    // The messages of one kind, e.g. QtDebugMsg.
    QStringList messages(QtMsgType type) const
    {
        QMutexLocker lock(&guard());
        QStringList texts;
        for (const auto &message : seen) {
            if (message.first == type)
                texts << message.second;
        }
        return texts;
    }

    void clear()
    {
        QMutexLocker lock(&guard());
        seen.clear();
    }

private:
    // Recursive: the handler passed on to may log in turn.
    static QRecursiveMutex &guard()
    {
        static QRecursiveMutex mutex;
        return mutex;
    }

    static MessageCapture *&current()
    {
        static MessageCapture *capture = nullptr;
        return capture;
    }

    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QMutexLocker lock(&guard());
        if (MessageCapture *capture = current())
            capture->take(type, context, text);
    }

    void take(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        seen.append({type, text});
        if (!passOn)
            return;
        if (previous == &MessageCapture::handler) {
            if (outer)
                outer->take(type, context, text);
        } else if (previous) {
            previous(type, context, text);
        }
    }

    const bool passOn;
    MessageCapture *outer = nullptr;
    QtMessageHandler previous = nullptr;
    QList<QPair<QtMsgType, QString>> seen;
};
