// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Layout of the download dialog: one label that shows the progress of an FFmpeg download.
//
// The waveform window's layout class is also called Ui_Dialog; this one lives in its own
// namespace so that the two never meet in one program.

#include <QtCore/QCoreApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>

namespace kestrune::downloadinfo {

class Ui_Dialog {
public:
    QLabel *label_info = nullptr;

    void setupUi(QDialog *Dialog)
    {
        if (Dialog->objectName().isEmpty())
            Dialog->setObjectName(QStringLiteral("Dialog"));
        Dialog->resize(324, 89);
        label_info = new QLabel(Dialog);
        label_info->setObjectName(QStringLiteral("label_info"));
        label_info->setGeometry(QRect(20, 30, 281, 21));
        retranslateUi(Dialog);
        QMetaObject::connectSlotsByName(Dialog);
    }

    void retranslateUi(QDialog *Dialog)
    {
        Dialog->setWindowTitle(QCoreApplication::translate("Dialog", "Dialog"));
        label_info->setText(QCoreApplication::translate("Dialog", "downloading"));
    }
};

} // namespace kestrune::downloadinfo
