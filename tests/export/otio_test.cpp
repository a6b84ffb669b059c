// SPDX-License-Identifier: GPL-3.0-or-later
// The OpenTimelineIO file of a mixed day read back with nlohmann::json as the file format
// documents it: a Timeline.1 whose "tracks" Stack.1 holds Track.1 children (video, then
// audio), each a row of Gap.1 and Clip.1 items whose place is the timeline's global start
// plus the durations before it; times are RationalTime.1 (value frames at rate frames per
// second) inside TimeRange.1. Every clip must stand at its time of day within half a frame
// and last its length, each file once per kind of track, its media reference a file URL
// of the real path whose available range holds the source range, the LTC breaks as
// Marker.2 and what the recorder says under metadata.kestrune.

#include "export/otio.h"
#include "mixed_day.h"
#include "qt_printers.h"

#include <QUrl>
#include <map>
#include <nlohmann/json.hpp>
#include <tuple>

namespace kestrune {
namespace {

    using namespace mixedday;
    using json = nlohmann::json;

    // Seconds of a RationalTime.1; fails the test on any other shape.
    double seconds(const json &t)
    {
        EXPECT_EQ(t.value("OTIO_SCHEMA", ""), "RationalTime.1");
        EXPECT_TRUE(t.contains("rate") && t["rate"].is_number() && t["rate"].get<double>() > 0) << t.dump();
        EXPECT_TRUE(t.contains("value") && t["value"].is_number()) << t.dump();
        if (!t.contains("rate") || !t.contains("value") || !t["rate"].is_number() || !t["value"].is_number())
            return -1;
        return t["value"].get<double>() / t["rate"].get<double>();
    }

    struct Span {
        double start = 0;
        double duration = 0;
        double rate = 0;
    };

    Span span(const json &range)
    {
        EXPECT_EQ(range.value("OTIO_SCHEMA", ""), "TimeRange.1") << range.dump();
        if (!range.is_object() || !range.contains("start_time") || !range.contains("duration"))
            return {};
        const double rate = range["duration"].value("rate", 0.0);
        EXPECT_EQ(range["start_time"].value("rate", 0.0), rate);
        return { seconds(range["start_time"]), seconds(range["duration"]), rate };
    }

    double fpsOf(const QString &rateText)
    {
        return rateOf(rateText).fps();
    }

    using Param = std::tuple<const char *, bool, bool>; // project rate, matchOnLTC, ltcForTC

    class OtioDay : public ::testing::TestWithParam<Param> { };

    TEST_P(OtioDay, TracksPlacesReferencesAndMarkers)
    {
        const auto [projectText, matchOnLTC, ltcForTC] = GetParam();
        const QString project = QString::fromLatin1(projectText);
        const double projectFps = fpsOf(project);
        Day day(matchOnLTC);
        const OtioDocument doc
            = makeOtio(day.snapshot(project, matchOnLTC, ltcForTC), QStringLiteral("day \u00e9"));
        ASSERT_TRUE(doc.error.isEmpty()) << doc.error.toStdString();
        const json root = json::parse(doc.bytes.toStdString(), nullptr, false);
        ASSERT_FALSE(root.is_discarded());

        EXPECT_EQ(root.value("OTIO_SCHEMA", ""), "Timeline.1");
        EXPECT_EQ(root.value("name", ""), "day \u00e9");
        ASSERT_TRUE(root.contains("global_start_time"));
        // the rate reads back as the exact double of N * 1000 / 1001
        EXPECT_EQ(root["global_start_time"].value("rate", 0.0), projectFps);
        const double globalStart = seconds(root["global_start_time"]);
        EXPECT_NEAR(globalStart, 36000.0, 1e-9);
        const json &stack = root["tracks"];
        EXPECT_EQ(stack.value("OTIO_SCHEMA", ""), "Stack.1");
        ASSERT_TRUE(stack.contains("children") && stack["children"].is_array());

        std::map<std::string, int> onVideo, onAudio;
        bool audioSeen = false;
        for (const json &track : stack["children"]) {
            EXPECT_EQ(track.value("OTIO_SCHEMA", ""), "Track.1");
            const std::string kind = track.value("kind", "");
            ASSERT_TRUE(kind == "Video" || kind == "Audio") << kind;
            EXPECT_FALSE(kind == "Video" && audioSeen) << "a video track after the audio tracks";
            audioSeen = audioSeen || kind == "Audio";
            double cursor = globalStart;
            for (const json &item : track["children"]) {
                const std::string schema = item.value("OTIO_SCHEMA", "");
                ASSERT_TRUE(schema == "Gap.1" || schema == "Clip.1") << schema;
                ASSERT_TRUE(item.contains("source_range"));
                const Span s = span(item["source_range"]);
                if (schema == "Gap.1") {
                    EXPECT_GE(s.duration, 0) << "two items at once on a track";
                    cursor += s.duration;
                    continue;
                }
                const std::string name = item.value("name", "");
                const DayClip &d = dayClip(QString::fromStdString(name));
                SCOPED_TRACE(name + " on a " + kind + " track");
                ++(kind == "Video" ? onVideo : onAudio)[name];

                // at its time of day within half a project frame, as long as it lasts, counted at
                // its own rate (a sound file at the project's)
                EXPECT_NEAR(cursor, d.day, 0.5 / projectFps);
                EXPECT_NEAR(s.duration, d.length, 1e-9);
                EXPECT_EQ(s.rate, fpsOf(QString::fromLatin1(d.fps ? d.fps : projectText)));
                cursor += s.duration;

                // the media: the real file, on the clip's clock, holding the source range
                const json &ref = item["media_reference"];
                EXPECT_EQ(ref.value("OTIO_SCHEMA", ""), "ExternalReference.1");
                const QString url = QString::fromStdString(ref.value("target_url", ""));
                EXPECT_TRUE(url.startsWith(QLatin1String("file:///"))) << url.toStdString();
                const QString folder = d.name == std::string("R001")
                    ? recordingFolder(day.dir.path())
                    : day.dir.filePath(QStringLiteral("card A"));
                EXPECT_EQ(QUrl(url, QUrl::StrictMode).toLocalFile(),
                    folder + QLatin1Char('/') + QString::fromLatin1(d.name) + QString::fromLatin1(d.ext));
                const Span available = span(ref["available_range"]);
                EXPECT_NEAR(available.start, ltcForTC ? d.day : ownStart(d, matchOnLTC), 1e-9);
                EXPECT_EQ(item["source_range"], ref["available_range"]);

                const json &k = item["metadata"]["kestrune"];
                EXPECT_EQ(k.value("placed_by", ""),
                    isLtcClip(d)    ? "LTC"
                        : d.reached ? "matched"
                                    : "own clock");
                if (isLtcClip(d)) {
                    EXPECT_EQ(k.value("ltc_rate", ""), d.ltcfps);
                }
                if (name == "R001") {
                    EXPECT_EQ(k.value("scene", ""), "12A");
                    EXPECT_EQ(k.value("take", ""), "3");
                    EXPECT_EQ(k.value("tape", ""), "SR01");
                    EXPECT_EQ(k.value("note", ""), "wind\tnoise\r\nlater");
                    EXPECT_EQ(k.value("circled", false), true);
                    EXPECT_EQ(k["track_names"], json({ "Boom", "Lav \u00e9" }));
                    EXPECT_NE(url.indexOf(QLatin1String("%23")), -1) << url.toStdString();
                } else {
                    EXPECT_FALSE(k.contains("circled"));
                    EXPECT_EQ(k.contains("scene"), name == "R002");
                }

                // the breaks of B001's LTC, on its picture: no LTC from 4 s to 5.5 s, a jump at 5.5 s
                ASSERT_TRUE(item["markers"].is_array());
                if (name == "B001" && kind == "Video") {
                    ASSERT_EQ(item["markers"].size(), 2u);
                    const double clock = available.start;
                    const double frame = 1 / s.rate;
                    for (const json &m : item["markers"]) {
                        EXPECT_EQ(m.value("OTIO_SCHEMA", ""), "Marker.2");
                        EXPECT_FALSE(m.value("name", "").empty());
                    }
                    const Span gap = span(item["markers"][0]["marked_range"]);
                    EXPECT_NEAR(gap.start, clock + 4.0, frame / 2);
                    EXPECT_NEAR(gap.duration, 1.5, frame / 2);
                    const Span jump = span(item["markers"][1]["marked_range"]);
                    EXPECT_NEAR(jump.start, clock + 5.5, frame / 2);
                    EXPECT_EQ(jump.duration, 0.0);
                } else if (kind == "Video" || !d.fps) {
                    EXPECT_TRUE(item["markers"].empty());
                }
            }
        }
        // pictures once on the video tracks, every clip's sound (each recording) once on the audio tracks
        EXPECT_EQ(onVideo,
            (std::map<std::string, int> { { "A001", 1 }, { "B001", 1 }, { "C001", 1 }, { "S001", 1 } }));
        EXPECT_EQ(onAudio,
            (std::map<std::string, int> { { "A001", 1 }, { "B001", 1 }, { "C001", 1 }, { "R001", 1 },
                { "R002", 1 }, { "S001", 1 }, { "far", 1 } }));
    }

    INSTANTIATE_TEST_SUITE_P(Projects, OtioDay,
        ::testing::Combine(::testing::Values("25", "23.976", "29.97d"), ::testing::Bool(), ::testing::Bool()),
        [](const ::testing::TestParamInfo<Param> &i) {
            return testName(QString::fromLatin1(std::get<0>(i.param)))
                + (std::get<1>(i.param) ? "_matchOnLtc" : "_matchOnOwnClock")
                + (std::get<2>(i.param) ? "_ltcForTc" : "_ownTc");
        });

    // A project rate that is no frame rate writes nothing.
    TEST(Otio, RateThatIsNoFrameRate)
    {
        Day day(true);
        const OtioDocument doc
            = makeOtio(day.snapshot(QStringLiteral("fast"), true, true), QStringLiteral("day"));
        EXPECT_FALSE(doc.error.isEmpty());
        EXPECT_TRUE(doc.bytes.isEmpty());
    }

} // namespace
} // namespace kestrune
