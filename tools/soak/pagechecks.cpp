// The judge's look at the pages after an answer was shown: every value the answer carries,
// read from its bytes by the independent oracle, as the board's documentation lays them out.

#include "tools/soak/judge.h"

#include "harness/frmmain_access.h"
#include "harness/oracle.h"
#include "link/wire/statustable.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace soak {

namespace {

oracle::Image imageOf(const QByteArray &answer)
{
    return oracle::image(reinterpret_cast<const uint8_t *>(answer.constData()),
                         size_t(answer.size()));
}

} // namespace

void Judge::checkStatusWidgets(const QByteArray &answer)
{
    using StatusTable::Field;
    // The oracle's order: count, six cells, total, pack, current, actual and remaining
    // capacity, cycles, charge, temperature.
    const std::array<long, 15> f = oracle::statusFields(imageOf(answer));
    const int cells = int(f[0]);
    const auto label = [&](Field field, int cell = 0) {
        return namedChild<QLabel>(m_ctx.view->window(),
                                  StatusTable::label(field, cell).toLatin1().constData());
    };
    QStringList wrong;
    if (label(Field::Cells)->text() != QString::number(cells))
        wrong << "cell count";
    const QString total = StatusTable::displayText(Field::TotalVoltage, int(f[7]));
    if (label(Field::TotalVoltage)->text() != total)
        wrong << QString("total voltage %1, not %2").arg(label(Field::TotalVoltage)->text(), total);
    const QString temp = StatusTable::displayText(Field::Temperature, int(f[14]));
    if (label(Field::Temperature)->text() != temp)
        wrong << "temperature";
    for (int i = 1; i <= 6; ++i) {
        QLabel *value = label(Field::CellVoltage, i - 1);
        const bool shouldShow = i <= cells;
        if (value->isHidden() == shouldShow)
            wrong << QString("cell row %1 %2").arg(i).arg(shouldShow ? "hidden" : "shown");
        else if (shouldShow
                 && value->text()
                     != StatusTable::displayText(Field::CellVoltage, int(f[size_t(i)])))
            wrong << QString("cell %1 voltage").arg(i);
    }
    if (!wrong.isEmpty())
        m_ctx.error("status page disagrees with the answer shown: " + wrong.join(", "));
}

void Judge::checkConfigEditors(const QByteArray &answer)
{
    const auto text = [&](const char *name) {
        return namedChild<QLineEdit>(m_ctx.view->window(), name)->text();
    };
    const SoakWindow &view = *m_ctx.view;
    // The oracle's wire order: type, cells, cycles, upper and lower temperature, capacity,
    // charge and discharge maximum, cut-off, under- and over-voltage.
    const std::array<long, 11> f = oracle::configFields(imageOf(answer));
    QStringList wrong;
    if (text("cycleCntEdit") != QString::number(f[2]))
        wrong << "cycle count";
    if (text("tempUpEdit") != QString::number(f[3] / 10))
        wrong << "upper temperature";
    if (text("designCapEdit") != QString::number(f[5] * 2))
        wrong << "design capacity";
    if (text("OverVoltageEdit") != QString::number(f[10]))
        wrong << "over-voltage";
    if (view.cellNumBox->currentIndex() != f[1] - 1)
        wrong << "cells in series";
    if (view.batTypeBox->currentIndex() != f[0])
        wrong << "battery type";
    if (!view.setParaButton->isEnabled())
        wrong << "write button still disabled";
    if (!wrong.isEmpty())
        m_ctx.error("parameter page disagrees with the answer shown: " + wrong.join(", "));
}

} // namespace soak
