/*
 * Gathers one burst up to the frame limit and hands it over with its overflow mark.
 */
#include "tools/cli/rxgather.h"

#include "form/linkframe.h"

namespace Cli {

void RxGather::append(const QByteArray &bytes)
{
    m_received += bytes.size();
    // Zero once the buffer is full: further bytes are counted and marked, but dropped.
    const int room = LinkFrame::MaxBurstLength - m_bytes.size();
    m_overflowed = m_overflowed || bytes.size() > room;
    m_bytes.append(bytes.left(room));
}

RxGather::Burst RxGather::take()
{
    Burst burst {m_bytes, m_overflowed};
    m_bytes.clear();
    m_overflowed = false;
    return burst;
}

void RxGather::clear()
{
    take();
    m_received = 0;
}

} // namespace Cli
