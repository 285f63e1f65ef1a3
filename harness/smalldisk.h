#pragma once

// A full disk for a test: a small tmpfs on a folder of its own (root only; elsewhere it
// is not mounted and the test skips).

#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <unistd.h>

// A tmpfs of `kib` KiB on a folder of its own, filled to the last block by `fill()`.
class SmallDisk
{
public:
    explicit SmallDisk(int kib)
    {
        if (::geteuid() != 0 || !m_dir.isValid())
            return;
        const QByteArray options = "size=" + QByteArray::number(kib) + "k";
        m_mounted = ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0,
                            options.constData())
            == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    bool isMounted() const { return m_mounted; }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    // Takes every free block but `keepBytes` (rounded down to blocks).
    void fill(qint64 keepBytes = 0)
    {
        QFile filler(filePath("filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            qFatal("cannot make the filler");
        const QByteArray block(4096, 'x');
        qint64 written = 0;
        for (;;) {
            const qint64 free = freeBytes();
            if (free <= keepBytes)
                break;
            const qint64 n = filler.write(block.left(int(qMin<qint64>(4096, free - keepBytes))));
            if (n <= 0)
                break;
            written += n;
        }
        filler.close();
        QVERIFY(written > 0);
    }
    qint64 freeBytes() const { return QStorageInfo(m_dir.path()).bytesAvailable(); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};
