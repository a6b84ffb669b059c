// SPDX-License-Identifier: GPL-3.0-or-later
// The comparison that keeps the manual's pictures true: a changed window fails and the
// failure names the widget that moved or says something else; what varies from run to
// run, and a picture drawn again unchanged, pass.

#include "uitest.h"
#include "window_picture.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <functional>

using namespace kestrune::shots;

namespace {

// A small window: a button, a status line whose text varies, and a table.
struct Small {
    // Must stay the first member: the widgets below take it as their parent while they are being
    // initialised. It also owns them, so nothing here deletes them.
    QWidget window;
    QPushButton *button = new QPushButton(QStringLiteral("Scan for LTC"), &window);
    QLabel *timeLeft = new QLabel(QStringLiteral("about 12 s left"), &window);
    QTableWidget *table = new QTableWidget(2, 2, &window);
    Small()
    {
        // The expected lines name the widgets by these object names, and picture() marks
        // "progressText" as varying.
        button->setObjectName(QStringLiteral("scanLtc"));
        timeLeft->setObjectName(QStringLiteral("progressText"));
        table->setObjectName(QStringLiteral("tableWidget"));
        table->setHorizontalHeaderLabels({ QStringLiteral("Filename"), QStringLiteral("LTC") });
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col)
                table->setItem(row, col, new QTableWidgetItem(QStringLiteral("cell %1 %2").arg(row).arg(col)));
        // Fixed places without a layout, because the expected lines quote these numbers.
        button->setGeometry(10, 10, 120, 30);
        timeLeft->setGeometry(10, 50, 200, 20);
        table->setGeometry(10, 80, 380, 200);
        window.resize(400, 300);
        window.show();
    }
    QImage picture()
    {
        // Lets pending events from a change be handled before the window is drawn and described.
        QCoreApplication::processEvents();
        QImage image = window.grab().toImage();
        // The description is taken right after the pixels, from the same state, and travels inside
        // the image, where comparePictures looks for it.
        image.setText(QString::fromLatin1(kLayoutKey),
            layoutText(describeWindow(window, { QStringLiteral("progressText") })));
        return image;
    }
};

} // namespace

class WindowPictureTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row pairs a change to a fresh window with a piece of the line it must cause. The column
    // names and types must match the QFETCH lines in changesAreNamed.
    void changesAreNamed_data()
    {
        QTest::addColumn<std::function<void(Small &)>>("change");
        QTest::addColumn<QString>("expected"); // a line that names the change; empty: passes

        QTest::newRow("unchanged") << std::function<void(Small &)>([](Small &) { }) << QString();
        QTest::newRow("time left varies")
            << std::function<void(Small &)>([](Small &s) { s.timeLeft->setText(QStringLiteral("about 3 s left")); })
            << QString();
        QTest::newRow("button moved") << std::function<void(Small &)>([](Small &s) { s.button->move(40, 10); })
                                      << QStringLiteral("scanLtc moved from 10,10 120x30 to 40,10 120x30");
        QTest::newRow("button renamed")
            << std::function<void(Small &)>([](Small &s) { s.button->setText(QStringLiteral("Scan")); })
            << QStringLiteral("scanLtc says \"Scan\" where the manual's picture shows \"Scan for LTC\"");
        // Only the start of the line is expected; the test looks for the text anywhere within a
        // line.
        QTest::newRow("button off") << std::function<void(Small &)>([](Small &s) { s.button->setEnabled(false); })
                                    << QStringLiteral("scanLtc says \"Scan for LTC (off)\"");
        QTest::newRow("cell changed")
            << std::function<void(Small &)>([](Small &s) { s.table->item(1, 1)->setText(QStringLiteral("14:00:00:00")); })
            << QStringLiteral("tableWidget says");
        // The header's text carries this change. The closing quote matters: with the LTC column
        // still showing, " | " would follow the 100.
        QTest::newRow("column hidden") << std::function<void(Small &)>([](Small &s) { s.table->setColumnHidden(1, true); })
                                       << QStringLiteral("says \"Filename 100\"");
        // The top left corner stays at 10,80, so this takes the "changed size" branch and not the
        // "moved" one.
        QTest::newRow("table shrunk") << std::function<void(Small &)>([](Small &s) { s.table->resize(300, 200); })
                                      << QStringLiteral("tableWidget changed size from 10,80 380x200 to 10,80 300x200");
        // The label's text may vary, but its disappearance is still reported.
        QTest::newRow("label gone") << std::function<void(Small &)>([](Small &s) { s.timeLeft->hide(); })
                                    << QStringLiteral("progressText is gone (it stood at 10,50 200x20)");
    }
    // Compares two separately built windows, so the unchanged row also checks that names and
    // pixels come out the same for a second window.
    void changesAreNamed()
    {
        QFETCH(std::function<void(Small &)>, change);
        QFETCH(QString, expected);
        Small before;
        const QImage reference = before.picture();
        Small after;
        change(after);
        const QStringList lines = comparePictures(reference, after.picture());
        if (expected.isEmpty()) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
            return;
        }
        // Other lines may stand beside the expected one, as a change can also move inner widgets
        // or alter enough pixels.
        QVERIFY2(!lines.filter(expected).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    }

    // pixels that differ where no widget moved (another font, a colour) are counted at
    // the manual's scale and laid at the door of the widget that holds them
    void pixelsNameTheirWidget()
    {
        Small s;
        const QImage reference = s.picture();
        // The copy keeps the description stored in the image, so the two layouts agree and only
        // the pixels can differ.
        QImage now = reference;
        // Paints an area inside the table at 10,80 380x200. At half scale that is roughly 10500 of
        // 29000 compared pixels, far above the 1% allowed.
        for (int y = 85; y < 200; ++y)
            for (int x = 15; x < 380; ++x)
                now.setPixelColor(x, y, Qt::darkRed);
        const QStringList lines = comparePictures(reference, now);
        // Exactly one line shows that no widget was reported as moved or changed along with the
        // pixels.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("of the pixels differ at the manual's scale, most in tableWidget")),
            qPrintable(lines.first()));

        // the same change inside a widget whose content varies passes
        QImage varied = reference;
        // Stays two pixels or more inside the label at 10,50 200x20, so that shrinking does not
        // blend the colour into pixels outside it, which do count.
        for (int y = 52; y < 68; ++y)
            for (int x = 12; x < 200; ++x)
                varied.setPixelColor(x, y, Qt::darkRed);
        QVERIFY(comparePictures(reference, varied).isEmpty());
    }

    // In both cases the comparison stops early, so the full list is compared and must hold just
    // that one line.
    void aPictureWithoutItsDescriptionFails()
    {
        Small s;
        const QImage now = s.picture();
        QImage bare = now;
        bare.setText(QString::fromLatin1(kLayoutKey), QString());
        QCOMPARE(comparePictures(bare, now),
            QStringList { QStringLiteral("the manual's picture carries no description of the window") });
        // The size is checked before the description, so this message comes whether or not the
        // scaled image still carries one.
        QCOMPARE(comparePictures(now.scaled(200, 150), now),
            QStringList { QStringLiteral("the picture is 200x150, the window now 400x300") });
    }
};

KESTRUNE_UI_TEST_MAIN(WindowPictureTest)
#include "window_picture_test.moc"
