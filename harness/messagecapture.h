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

    explicit MessageCapture(PassOn passOn = PassOn::No) : m_passOn(passOn == PassOn::Yes)
    {
        QMutexLocker lock(&guard());
        m_outer = current();
        current() = this;
        m_previous = qInstallMessageHandler(&MessageCapture::handler);
    }

    ~MessageCapture()
    {
        QMutexLocker lock(&guard());
        qInstallMessageHandler(m_previous);
        current() = m_outer;
    }

    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    // Every message so far, in order.
    QStringList messages() const
    {
        QMutexLocker lock(&guard());
        QStringList texts;
        for (const auto &message : m_seen)
            texts << message.second;
        return texts;
    }

    // The messages of one kind, e.g. QtDebugMsg.
    QStringList messages(QtMsgType type) const
    {
        QMutexLocker lock(&guard());
        QStringList texts;
        for (const auto &message : m_seen) {
            if (message.first == type)
                texts << message.second;
        }
        return texts;
    }

    void clear()
    {
        QMutexLocker lock(&guard());
        m_seen.clear();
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
        m_seen.append({type, text});
        if (!m_passOn)
            return;
        if (m_previous == &MessageCapture::handler) {
            if (m_outer)
                m_outer->take(type, context, text);
        } else if (m_previous) {
            m_previous(type, context, text);
        }
    }

    const bool m_passOn;
    MessageCapture *m_outer = nullptr;
    QtMessageHandler m_previous = nullptr;
    QList<QPair<QtMsgType, QString>> m_seen;
};
