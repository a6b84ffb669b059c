// SPDX-License-Identifier: GPL-3.0-or-later
// The ALE of a mixed day read back by a reader written here from Avid's layout (a
// "Heading" section of tab-separated key/value lines, a "Column" section naming the
// columns, a "Data" section with one tab-separated row per clip, blank lines between):
// the heading fields, one row per clip in list order, Start, End and Duration as
// timecode at the project rate (";" before the frames in drop frame) computed here from
// the day's times, the LTC time as Start or as Auxiliary TC1, Sound TC as the matched
// recording's timecode at the clip's first frame, what the recorder says, and values
// that cannot break their row.

#include "export/ale.h"
#include "mixed_day.h"
#include "qt_printers.h"

#include <map>
#include <tuple>

namespace kestrune {
namespace {

    using namespace mixedday;

    // Frames of `secs` at a rate, rounded half to even.
    qint64 framesAt(double secs, const Rate &r)
    {
        return static_cast<qint64>(std::nearbyint((r.ntsc ? secs / 1.001 : secs) * r.nominal));
    }

    // The timecode label of frame `f` (SMPTE ST 12-1; drop frame skips labels 0 and 1, or 0
    // to 3 at 59.94, at every minute but each tenth).
    QString labelOf(qint64 f, const Rate &r)
    {
        const int n = r.nominal;
        if (r.drop) {
            const qint64 d = n / 15; // 2 at 29.97, 4 at 59.94
            const qint64 per10 = n * 600 - d * 9;
            const qint64 perMin = n * 60 - d;
            const qint64 tens = f / per10;
            const qint64 rest = f % per10;
            f += d * 9 * tens + (rest > d ? d * ((rest - d) / perMin) : 0);
        }
        const qint64 frames = f % n;
        const qint64 secs = f / n;
        return QString::asprintf("%02lld:%02lld:%02lld%c%02lld", secs / 3600, secs / 60 % 60, secs % 60,
            r.drop ? ';' : ':', frames);
    }

    QString timecodeAt(double secs, const Rate &r)
    {
        return labelOf(framesAt(secs, r), r);
    }

    struct Ale {
        std::map<QString, QString> heading;
        QStringList columns;
        std::vector<std::map<QString, QString>> rows;
        QString error; // why it does not read
    };

    Ale readAle(const QByteArray &bytes)
    {
        Ale ale;
        const QString text = QString::fromUtf8(bytes);
        if (!text.endsWith(QLatin1String("\r\n"))
            || text.count(QLatin1Char('\n')) != text.count(QLatin1String("\r\n"))) {
            ale.error = QStringLiteral("lines do not all end in CRLF");
            return ale;
        }
        QStringList lines = text.split(QStringLiteral("\r\n"));
        lines.removeLast();
        QString section;
        for (const QString &line : lines) {
            if (line == QLatin1String("Heading") || line == QLatin1String("Column")
                || line == QLatin1String("Data")) {
                section = line;
                continue;
            }
            if (line.isEmpty())
                continue;
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (section == QLatin1String("Heading")) {
                if (fields.size() != 2)
                    ale.error = QStringLiteral("heading line without one key and one value: ") + line;
                else
                    ale.heading[fields[0]] = fields[1];
            } else if (section == QLatin1String("Column")) {
                ale.columns = fields;
            } else if (section == QLatin1String("Data")) {
                if (fields.size() != ale.columns.size()) {
                    ale.error = QStringLiteral("row of %1 values under %2 columns: ")
                                    .arg(fields.size())
                                    .arg(ale.columns.size())
                        + line;
                    continue;
                }
                std::map<QString, QString> row;
                for (qsizetype i = 0; i < fields.size(); ++i)
                    row[ale.columns[i]] = fields[i];
                ale.rows.push_back(row);
            } else {
                ale.error = QStringLiteral("text before the heading: ") + line;
            }
        }
        return ale;
    }

    // The recording whose sound goes with a clip of the day: itself, the first recording
    // matched to the camera, or for the camera to sync the recording running at its start.
    const DayClip *recordingOf(const DayClip &d)
    {
        const QString name = QString::fromLatin1(d.name);
        if (!d.fps)
            return &d;
        if (name == QLatin1String("A001") || name == QLatin1String("B001") || name == QLatin1String("S001"))
            return &dayClip(QStringLiteral("R001"));
        if (name == QLatin1String("C001"))
            return &dayClip(QStringLiteral("R002"));
        return nullptr;
    }

    using Param = std::tuple<const char *, bool, bool>; // project rate, matchOnLTC, ltcForTC

    class AleDay : public ::testing::TestWithParam<Param> { };

    TEST_P(AleDay, HeadingRowsAndTimecodes)
    {
        const auto [projectText, matchOnLTC, ltcForTC] = GetParam();
        const QString project = QString::fromLatin1(projectText);
        const Rate rate = rateOf(project);
        Day day(matchOnLTC);
        const AleDocument doc = makeAle(day.snapshot(project, matchOnLTC, ltcForTC));
        ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
        const Ale ale = readAle(doc.bytes);
        ASSERT_TRUE(ale.error.isEmpty()) << ale.error.toStdString();
        EXPECT_TRUE(doc.bytes.startsWith("Heading\r\n"));

        EXPECT_EQ(ale.heading.at(QStringLiteral("FIELD_DELIM")), QStringLiteral("TABS"));
        EXPECT_EQ(ale.heading.at(QStringLiteral("VIDEO_FORMAT")), QStringLiteral("1080"));
        EXPECT_EQ(ale.heading.at(QStringLiteral("AUDIO_FORMAT")), QStringLiteral("48khz"));
        const QString fps = project.endsWith(QLatin1Char('d')) ? project.chopped(1) : project;
        EXPECT_EQ(ale.heading.at(QStringLiteral("FPS")), fps);
        for (const char *c : { "Name", "Tape", "Source File", "Start", "End", "Duration", "Tracks", "FPS",
                 "Auxiliary TC1", "Sound TC", "Scene", "Take", "Comments" })
            EXPECT_TRUE(ale.columns.contains(QString::fromLatin1(c))) << c;

        // the LTC clips, then the clips to sync, each in list order
        ASSERT_EQ(ale.rows.size(), std::size(kDay));
        QStringList order;
        for (const auto &row : ale.rows)
            order << row.at(QStringLiteral("Name"));
        EXPECT_EQ(order, (QStringList { "A001", "B001", "C001", "R001", "R002", "S001", "far" }));

        for (const auto &row : ale.rows) {
            const DayClip &d = dayClip(row.at(QStringLiteral("Name")));
            SCOPED_TRACE(d.name);
            const double start = ltcForTC ? d.day : ownStart(d, matchOnLTC);
            const qint64 first = framesAt(start, rate);
            const qint64 duration = framesAt(d.length, rate);
            EXPECT_EQ(row.at(QStringLiteral("Start")), labelOf(first, rate));
            EXPECT_EQ(row.at(QStringLiteral("Duration")), labelOf(duration, rate));
            EXPECT_EQ(row.at(QStringLiteral("End")), labelOf(first + duration, rate));
            // the LTC time beside the clip's own timecode; none for a clip no LTC reached
            EXPECT_EQ(row.at(QStringLiteral("Auxiliary TC1")),
                !ltcForTC && d.reached ? timecodeAt(d.day, rate) : QString());

            const DayClip *rec = recordingOf(d);
            ASSERT_NE(rec, nullptr);
            const double recTimecode = ltcForTC ? rec->day : ownStart(*rec, matchOnLTC);
            EXPECT_EQ(row.at(QStringLiteral("Sound TC")), timecodeAt(recTimecode + (d.day - rec->day), rate));

            QString tracks = d.fps ? QStringLiteral("V") : QString();
            for (int a = 1; a <= d.numchan; ++a)
                tracks += QStringLiteral("A%1").arg(a);
            EXPECT_EQ(row.at(QStringLiteral("Tracks")), tracks);
            QString own = QString::fromLatin1(d.fps ? d.fps : projectText);
            own.remove(QLatin1Char('d'));
            EXPECT_EQ(row.at(QStringLiteral("FPS")), own);
            const QString folder = QString::fromLatin1(d.name) == QLatin1String("R001")
                ? recordingFolder(day.dir.path())
                : day.dir.filePath(QStringLiteral("card A"));
            EXPECT_EQ(row.at(QStringLiteral("Source File")),
                QDir::toNativeSeparators(
                    folder + QLatin1Char('/') + QString::fromLatin1(d.name) + QString::fromLatin1(d.ext)));
        }

        // what the recorders say; a note's tab and line break do not break the row
        const auto &r1 = ale.rows[3];
        EXPECT_EQ(r1.at(QStringLiteral("Scene")), QStringLiteral("12A"));
        EXPECT_EQ(r1.at(QStringLiteral("Take")), QStringLiteral("3"));
        EXPECT_EQ(r1.at(QStringLiteral("Tape")), QStringLiteral("SR01"));
        EXPECT_EQ(r1.at(QStringLiteral("Comments")), QStringLiteral("wind noise  later"));
        EXPECT_EQ(ale.rows[4].at(QStringLiteral("Scene")), QStringLiteral("14"));
        EXPECT_EQ(ale.rows[4].at(QStringLiteral("Take")), QStringLiteral("1"));
        // the cameras' sound roll is their recording's
        EXPECT_EQ(ale.rows[0].at(QStringLiteral("Soundroll")), QStringLiteral("SR01"));
        EXPECT_EQ(ale.rows[5].at(QStringLiteral("Soundroll")), QStringLiteral("SR01"));
    }

    INSTANTIATE_TEST_SUITE_P(Projects, AleDay,
        ::testing::Combine(::testing::Values("25", "23.976", "29.97d"), ::testing::Bool(), ::testing::Bool()),
        [](const ::testing::TestParamInfo<Param> &i) {
            return testName(QString::fromLatin1(std::get<0>(i.param)))
                + (std::get<1>(i.param) ? "_matchOnLtc" : "_matchOnOwnClock")
                + (std::get<2>(i.param) ? "_ltcForTc" : "_ownTc");
        });

    // Names chosen by the recorder's scene and take; a project rate Avid has no ALE rate
    // for writes nothing.
    TEST(Ale, SceneTakeNamesAndRatesWithoutAleFps)
    {
        Day day(true);
        TimelineSnapshot s = day.snapshot(QStringLiteral("25"), true, true);
        s.options.sceneTakeNames = true;
        const Ale ale = readAle(makeAle(s).bytes);
        ASSERT_TRUE(ale.error.isEmpty()) << ale.error.toStdString();
        EXPECT_EQ(ale.rows.at(3).at(QStringLiteral("Name")), QStringLiteral("Scene 12A \u2013 Take 3"));
        EXPECT_EQ(ale.rows.at(0).at(QStringLiteral("Name")), QStringLiteral("A001"));

        for (const char *rate : { "48", "47.952", "" }) {
            const AleDocument doc = makeAle(day.snapshot(QString::fromLatin1(rate), true, true));
            EXPECT_FALSE(doc.error.isEmpty()) << rate;
            EXPECT_TRUE(doc.bytes.isEmpty()) << rate;
        }
    }

} // namespace
} // namespace kestrune
