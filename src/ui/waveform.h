// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Layout of the waveform window: one label that carries the drawn picture.

#include <QtCore/QCoreApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>

namespace kestrune {

class Ui_Dialog {
public:
    QLabel *label_waveform = nullptr;

    void setupUi(QDialog *Dialog)
    {
        if (Dialog->objectName().isEmpty())
            Dialog->setObjectName(QStringLiteral("Dialog"));
        Dialog->resize(400, 300);
        label_waveform = new QLabel(Dialog);
        label_waveform->setObjectName(QStringLiteral("label_waveform"));
        label_waveform->setGeometry(QRect(20, 70, 351, 71));
        retranslateUi(Dialog);
        QMetaObject::connectSlotsByName(Dialog);
    }

    void retranslateUi(QDialog *Dialog)
    {
        Dialog->setWindowTitle(QCoreApplication::translate("Dialog", "Dialog"));
        label_waveform->setText(QString());
    }
};

} // namespace kestrune
