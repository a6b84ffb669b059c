// SPDX-License-Identifier: GPL-3.0-or-later
// The audio patch boxes: sixteen output slots, each choosing its source. The rule
// ("Omit" ends the list), the duplicate marks and the colours come from the core
// (render/patch.h); the window only reads and paints the boxes.

#include "mywindow.h"

#include "render/patch.h"

#include <QColor>
#include <QComboBox>
#include <QPalette>
#include <array>

namespace kestrune {

namespace {

    // The slot of a patch box: the number after the second underscore of
    // "comboBox_patch_N"; -1 for any other combo box.
    int patchSlot(const QComboBox *box)
    {
        const QString name = box->objectName();
        if (!name.contains(QLatin1String("_patch_")))
            return -1;
        const QStringList parts = name.split(QLatin1Char('_'));
        bool ok = false;
        const int slot = parts.value(2).toInt(&ok);
        return ok && slot >= 0 && slot < kPatchSlots ? slot : -1;
    }

} // namespace

void Mywindow::setPatch()
{
    std::array<QComboBox *, kPatchSlots> boxes {};
    for (QComboBox *box : findChildren<QComboBox *>()) {
        const int slot = patchSlot(box);
        if (slot >= 0 && !boxes[static_cast<size_t>(slot)])
            boxes[static_cast<size_t>(slot)] = box;
    }

    // the boxes in slot order; a missing box reads as "Omit"
    QStringList texts;
    for (QComboBox *box : boxes)
        texts << (box ? box->currentText() : QString::fromLatin1(kOmit));
    const QStringList patchlist = cascadeOmit(texts);

    json stored = json::array();
    for (const QString &text : patchlist)
        stored.push_back(text.toStdString());
    prefs.set(prefkey::patchlist, stored);

    const QList<PatchRgb> colours = patchColours(patchlist);
    for (int slot = 0; slot < kPatchSlots; ++slot) {
        QComboBox *box = boxes[static_cast<size_t>(slot)];
        if (!box)
            continue;
        box->setCurrentIndex(patchItem(patchlist[slot]));
        const PatchRgb c = colours[slot];
        QPalette palette = box->palette();
        palette.setColor(QPalette::Button, QColor(c.red, c.green, c.blue));
        box->setPalette(palette);
    }
}

} // namespace kestrune
