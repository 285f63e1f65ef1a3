/*
 * A 10 ms timer looks for an open message box even while the box's own event loop blocks the
 * caller, so the closer must exist before the action under test; seen is read afterwards.
 */
#pragma once

// Closes the modal boxes an action opens, remembering what they said, so that no test
// blocks on a message box.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

struct SeenBox
{
    QString title;
    QString text;
    QStringList buttons;
    bool hasParent = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class ModalBoxCloser : public QObject
{
public:
    explicit ModalBoxCloser(QObject *parent = nullptr) : QObject(parent)
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, &ModalBoxCloser::closeActiveBox);
        timer.start();
    }

    QList<SeenBox> seen;

private:
    void closeActiveBox()
    {
        // Other modal widgets fail the cast and stay open.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        SeenBox record;
        record.title = box->windowTitle();
        record.text = box->text();
        record.hasParent = box->parentWidget() != nullptr;
        record.icon = box->icon();
        const QList<QAbstractButton *> buttons = box->buttons();
        // Ok is recorded by its role, so a translated label still reads "Ok"; other buttons keep
        // their shown text.
        for (QAbstractButton *button : buttons)
            record.buttons << (box->standardButton(button) == QMessageBox::Ok ? QString("Ok")
                                                                              : button->text());
        seen.append(record);
        // A Yes/No box has no Ok button and ends through reject() instead.
        QAbstractButton *ok = box->button(QMessageBox::Ok);
        if (ok)
            ok->click();
        else
            box->reject();
    }

    QTimer timer;
};
