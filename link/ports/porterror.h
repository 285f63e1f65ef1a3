#pragma once

// What an error signalled by a board's open port means, judged the same way by every
// program: either the board is gone (the port is of no more use and is to be closed at
// once, its lock with it) or the program keeps going.

#include <QSerialPort>
#include <QString>

struct PortErrorVerdict
{
    bool lost = false;
    QString message; // when lost: "NAME is gone (why)"
};

// `name` is how messages call the port; `errorString` what the port says of the error
// (QSerialPort::errorString()). NoError (open() and clearError() announce it) and
// TimeoutError (the end of a blocking wait) are no loss; every other error is. A hang-up
// arrives as a resource or read error whose text says nothing of it, so it is named.
PortErrorVerdict judgePortError(QSerialPort::SerialPortError error, const QString &name,
                                const QString &errorString);
