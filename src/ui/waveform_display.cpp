#include "waveform_display.h"

#include "mywindow.h"
#include "windowgeometry.h"

#include <QCloseEvent>

namespace kestrune {

Waveform_display::Waveform_display(Mywindow *main)
    : QDialog(main)
    , _main(main)
{
    ui.setupUi(this);
    label = ui.label_waveform;
    setWindowTitle(QStringLiteral("Waveform"));
    const QRect r = storedRect(_main->prefs, "waveformPos", QRect(14, 34, 500, 200));
    move(r.x(), r.y());
    resize(r.width(), r.height());
}

void Waveform_display::closeEvent(QCloseEvent *event)
{
    storeRect(_main->prefs, "waveformPos", *this);
    QDialog::closeEvent(event);
}

} // namespace kestrune
