#pragma once

// What arrived since the last quiet gap, kept as the window keeps it: at most as many bytes
// as a burst may have, and a mark when more came, since such a burst is dropped whole.

#include <QByteArray>

namespace Cli {

class RxGather
{
public:
    void append(const QByteArray &bytes);
    bool isEmpty() const { return m_bytes.isEmpty() && !m_overflowed; }
    int received() const { return m_received; } // every byte, the dropped ones included

    struct Burst
    {
        QByteArray bytes;
        bool overflowed = false; // more than a burst may hold arrived
    };
    Burst take(); // and start again
    void clear();

private:
    QByteArray m_bytes;
    bool m_overflowed = false;
    int m_received = 0;
};

} // namespace Cli
