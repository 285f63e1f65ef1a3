#pragma once

// Closes the modal message boxes an action opens, remembering what they said, so that no
// test or long run blocks on a box. Qt Widgets only (no Qt Test), so that a tool can use
// it as well as a test.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

struct SeenBox
{
    QString title;
    QString text;
    QStringList buttons; // "Ok" for the standard OK button, else the button's text
    bool hasParent = false;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class ModalBoxCloser : public QObject
{
public:
    // Looks for an open box every `intervalMs`.
    explicit ModalBoxCloser(int intervalMs = 10, QObject *parent = nullptr) : QObject(parent)
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalBoxCloser::closeActiveBox);
        m_timer.start(intervalMs);
    }

    // Called with each box while it is still open (its own event loop running), before it
    // is closed.
    std::function<void(const SeenBox &)> onBox;
    // Off for a long run that counts boxes in onBox and must not grow a list.
    bool keepSeen = true;
    QList<SeenBox> seen;

private:
    // Closes the active modal box, if it is a message box: OK if it has one, else it is
    // rejected.
    void closeActiveBox()
    {
        const QPointer<QMessageBox> box
            = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        const SeenBox record = describe(box);
        if (keepSeen)
            seen.append(record);
        if (onBox)
            onBox(record);
        if (!box)
            return; // what onBox set off closed it already
        if (QAbstractButton *ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }

    static SeenBox describe(QMessageBox *box)
    {
        SeenBox record;
        record.title = box->windowTitle();
        record.text = box->text();
        record.hasParent = box->parentWidget() != nullptr;
        record.icon = box->icon();
        const QList<QAbstractButton *> buttons = box->buttons();
        for (QAbstractButton *button : buttons)
            record.buttons << (box->standardButton(button) == QMessageBox::Ok ? QString("Ok")
                                                                              : button->text());
        return record;
    }

    QTimer m_timer;
};
