// The judge's look at the pages after an answer was shown: every value the answer carries,
// read from its bytes as the board's documentation lays them out.

#include "tools/soak/judge.h"

#include "link/statustable.h"
#include "tests/support/frames.h"
#include "tests/support/frmmain_access.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace soak {

namespace {

using frames::s16At;
using frames::u16At;

} // namespace

void Judge::checkStatusWidgets(const QByteArray &answer)
{
    using StatusTable::Field;
    const int cells = quint8(answer[6]);
    const int carried = std::min(cells, 6);
    const auto label = [&](Field field, int cell = 0) {
        return namedChild<QLabel>(ctx.view->window(),
                                  StatusTable::label(field, cell).toLatin1().constData());
    };
    QStringList wrong;
    if (label(Field::Cells)->text() != QString::number(cells))
        wrong << "cell count";
    const QString total
        = StatusTable::displayText(Field::TotalVoltage, u16At(answer, 7 + 2 * carried));
    if (label(Field::TotalVoltage)->text() != total)
        wrong << QString("total voltage %1, not %2").arg(label(Field::TotalVoltage)->text(), total);
    const QString temp
        = StatusTable::displayText(Field::Temperature, s16At(answer, 7 + 2 * carried + 14));
    if (label(Field::Temperature)->text() != temp)
        wrong << "temperature";
    for (int i = 1; i <= 6; ++i) {
        QLabel *value = label(Field::CellVoltage, i - 1);
        const bool shouldShow = i <= cells;
        if (value->isHidden() == shouldShow)
            wrong << QString("cell row %1 %2").arg(i).arg(shouldShow ? "hidden" : "shown");
        else if (shouldShow
                 && value->text()
                     != StatusTable::displayText(Field::CellVoltage,
                                                 u16At(answer, 7 + 2 * (i - 1))))
            wrong << QString("cell %1 voltage").arg(i);
    }
    if (!wrong.isEmpty())
        ctx.error("status page disagrees with the answer shown: " + wrong.join(", "));
}

void Judge::checkConfigEditors(const QByteArray &answer)
{
    const auto text = [&](const char *name) {
        return namedChild<QLineEdit>(ctx.view->window(), name)->text();
    };
    const SoakWindow &view = *ctx.view;
    QStringList wrong;
    if (text("cycleCntEdit") != QString::number(u16At(answer, 8)))
        wrong << "cycle count";
    if (text("tempUpEdit") != QString::number(s16At(answer, 10) / 10))
        wrong << "upper temperature";
    if (text("designCapEdit") != QString::number(u16At(answer, 14) * 2))
        wrong << "design capacity";
    if (text("OverVoltageEdit") != QString::number(u16At(answer, 24)))
        wrong << "over-voltage";
    if (view.cellNumBox->currentIndex() != quint8(answer[7]) - 1)
        wrong << "cells in series";
    if (view.batTypeBox->currentIndex() != quint8(answer[6]))
        wrong << "battery type";
    if (!view.setParaButton->isEnabled())
        wrong << "write button still disabled";
    if (!wrong.isEmpty())
        ctx.error("parameter page disagrees with the answer shown: " + wrong.join(", "));
}

} // namespace soak
