// SPDX-License-Identifier: GPL-3.0-or-later
// The audio patch boxes: choosing "Omit" clears the slots after it, a choice below an
// "Omit" falls back, the same source twice is shown in dark red, and a stored list is
// brought under the "Omit" rule at start.

#include "ui/mywindow.h"
#include "uitest.h"

#include <QColor>
#include <QComboBox>
#include <QPalette>
#include <memory>

using namespace kestrune;

class PatchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { data = std::make_unique<QTemporaryDir>(); }
    void cleanup()
    {
        window.reset();
        data.reset();
    }

    void omitClearsTheSlotsAfterIt();
    void sameSourceIsMarked();
    void storedListIsShownUnderTheOmitRule();

private:
    Mywindow &open()
    {
        WindowOptions options;
        options.dataDir = data->path();
        options.checkTools = false;
        window = std::make_unique<Mywindow>(options);
        return *window;
    }

    QComboBox *box(int slot) { return window->ui.comboBox_patch[slot]; }
    QColor colour(int slot) { return box(slot)->palette().color(QPalette::Button); }
    QStringList stored() { return window->prefs.textList("patchlist"); }

    // a user's choice with the keyboard: the first item (Home) or "Omit" (End)
    void choose(int slot, Qt::Key key)
    {
        box(slot)->setFocus();
        QTest::keyClick(box(slot), key);
    }

    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<Mywindow> window;
};

const QColor kNormal(53, 53, 53);
const QColor kSameSource(55, 0, 0);
const QColor kOmitted(35, 35, 35);

void PatchTest::omitClearsTheSlotsAfterIt()
{
    open();
    for (int slot = 0; slot < 16; ++slot)
        QCOMPARE(colour(slot), kNormal);

    choose(2, Qt::Key_End); // output 3: "Omit"
    const QStringList list = stored();
    QCOMPARE(list.size(), 16);
    QCOMPARE(list.mid(0, 2), QStringList({ "video 1", "video 2" }));
    for (int slot = 2; slot < 16; ++slot) {
        QCOMPARE(list[slot], QStringLiteral("Omit"));
        QCOMPARE(box(slot)->currentIndex(), 32);
        QCOMPARE(colour(slot), kOmitted);
    }
    QCOMPARE(colour(0), kNormal);
    QCOMPARE(colour(1), kNormal);

    // a source chosen below the first "Omit" does not last
    choose(9, Qt::Key_Home);
    QCOMPARE(box(9)->currentIndex(), 32);
    QCOMPARE(stored()[9], QStringLiteral("Omit"));

    // a source chosen for the first "Omit" slot opens the next slot only
    choose(2, Qt::Key_Home);
    QCOMPARE(stored().mid(0, 4), QStringList({ "video 1", "video 2", "video 1", "Omit" }));
}

void PatchTest::sameSourceIsMarked()
{
    open();
    choose(4, Qt::Key_Home); // output 5: video 1, like output 1
    QCOMPARE(stored()[4], QStringLiteral("video 1"));
    for (int slot = 0; slot < 16; ++slot)
        QCOMPARE(colour(slot), slot == 0 || slot == 4 ? kSameSource : kNormal);

    // the "Omit" colour wins over the duplicate mark
    choose(3, Qt::Key_End);
    QCOMPARE(colour(0), kNormal);
    QCOMPARE(colour(4), kOmitted);
}

void PatchTest::storedListIsShownUnderTheOmitRule()
{
    Mywindow &w = open();
    json patchlist = json::array({ "video 1", "Omit", "video 3", "BWF 4" });
    while (patchlist.size() < 16)
        patchlist.push_back("BWF 1");
    w.prefs.set("patchlist", patchlist);
    w.close();
    window.reset();

    open();
    QCOMPARE(box(0)->currentIndex(), 0);
    QCOMPARE(colour(0), kNormal);
    const QStringList list = stored();
    QCOMPARE(list.size(), 16);
    QCOMPARE(list[0], QStringLiteral("video 1"));
    for (int slot = 1; slot < 16; ++slot) {
        QCOMPARE(box(slot)->currentIndex(), 32);
        QCOMPARE(list[slot], QStringLiteral("Omit"));
        QCOMPARE(colour(slot), kOmitted);
    }
}

KESTRUNE_UI_TEST_MAIN(PatchTest)
#include "patch_test.moc"
