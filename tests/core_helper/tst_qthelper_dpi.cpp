// prepareApplication() acts before the application object exists, so this test has a main of
// its own. It runs twice: with 96 DPI mode on, and with "--plain" for the mode off. Qt scales
// the offscreen screen by 1.5, so its device pixel ratio is not 1.
#include "core_helper/qthelper.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QScreen>
#include <QTest>

static bool plainMode = false;

class tst_QtHelperDpi : public QObject
{
    Q_OBJECT

private slots:
    void prepared()
    {
        QCOMPARE(QGuiApplication::desktopSettingsAware(), false);
        QCOMPARE(QCoreApplication::testAttribute(Qt::AA_Use96Dpi), !plainMode);
        QCOMPARE(qgetenv("QT_FONT_DPI"), plainMode ? QByteArray() : QByteArray("96"));
        // Warnings are silenced only in the mode that asked for it.
        QCOMPARE(QLoggingCategory::defaultCategory()->isWarningEnabled(), plainMode);
        QCOMPARE(QLoggingCategory::defaultCategory()->isCriticalEnabled(), plainMode);
        QVERIFY(QLoggingCategory::defaultCategory()->isDebugEnabled());
    }

    void screenRects_data()
    {
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("wholeDesktop");
        QTest::newRow("geometry") << false << false;
        QTest::newRow("available") << true << false;
        QTest::newRow("virtual") << false << true;
        QTest::newRow("available virtual") << true << true;
    }
    void screenRects()
    {
        QFETCH(bool, available);
        QFETCH(bool, wholeDesktop);
        QScreen *screen = QGuiApplication::primaryScreen();
        QCOMPARE(screen->devicePixelRatio(), 1.5);
        const QRect logical = screen->geometry();
        QCOMPARE(logical.size(), QSize(533, 400)); // the 800x600 offscreen screen, in logical units

        const QList<QRect> rects = QtHelper::screenRects(available, wholeDesktop);
        QCOMPARE(rects.size(), QGuiApplication::screens().size());
        // 533 * 1.5 = 799.5 is truncated.
        QCOMPARE(rects.at(0), plainMode ? logical : QRect(logical.topLeft(), QSize(799, 600)));
        QCOMPARE(QtHelper::cursorScreenRect(available, wholeDesktop), rects.at(0));
    }
};

int main(int argc, char **argv)
{
    QVector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (qstrcmp(argv[i], "--plain") == 0) {
            plainMode = true;
        } else {
            args << argv[i];
        }
    }
    int count = args.size();
    args << nullptr;
    qputenv("QT_SCALE_FACTOR", "1.5");
    qunsetenv("QT_FONT_DPI");
    QtHelper::prepareApplication(false, !plainMode, plainMode);
    QApplication app(count, args.data());
    tst_QtHelperDpi test;
    return QTest::qExec(&test, count, args.data());
}

#include "tst_qthelper_dpi.moc"
