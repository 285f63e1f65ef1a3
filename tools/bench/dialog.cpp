// The bench's yardstick: a bare Qt dialog of the tool's size with Qt's default settings and
// nothing else. The bench watches it from outside, exactly as it watches tessamo.

#include <QApplication>
#include <QDialog>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.resize(800, 600);
    dialog.show();
    return app.exec();
}
