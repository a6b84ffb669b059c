// SPDX-License-Identifier: GPL-3.0-or-later
// The audio patch matrix: the item index of each choice, the "Omit" rule, duplicate
// marks and colours, and the channel resolution into the audio filter graph with the
// silence input.

#include "qt_printers.h"
#include "render/patch.h"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

    TEST(PatchItem, EveryChoiceSelectsItsOwnItem)
    {
        const QStringList choices = patchChoices();
        ASSERT_EQ(choices.size(), kPatchChoiceCount);
        for (int i = 0; i < choices.size(); ++i)
            EXPECT_EQ(patchItem(choices[i]), i) << choices[i].toStdString();
        EXPECT_EQ(choices[0], QStringLiteral("video 1"));
        EXPECT_EQ(choices[16], QStringLiteral("BWF 1"));
        EXPECT_EQ(choices[32], QStringLiteral("Omit"));
    }

    TEST(PatchItem, UnreadableEntriesSelectOmit)
    {
        for (const char *entry : { "", "bogus", "video", "video 0", "video 17", "BWF 0", "BWF 17", "BWF 1 x",
                 "bwf 1", "Video 1", "video one" })
            EXPECT_EQ(patchItem(QString::fromLatin1(entry)), kOmitItem) << entry;
    }

    QStringList texts(std::initializer_list<const char *> items)
    {
        QStringList list;
        for (const char *t : items)
            list << QString::fromLatin1(t);
        return list;
    }

    QStringList omitFrom(QStringList head)
    {
        while (head.size() < kPatchSlots)
            head << QStringLiteral("Omit");
        return head;
    }

    TEST(PatchOmitRule, EverySlotAfterTheFirstOmitIsOmit)
    {
        QStringList chosen = defaultPatchlist();
        chosen[2] = QStringLiteral("Omit");
        EXPECT_EQ(cascadeOmit(chosen), omitFrom(texts({ "video 1", "video 2" })));

        // a choice below an "Omit" does not last
        EXPECT_EQ(cascadeOmit(omitFrom(texts({ "video 1", "Omit", "video 3", "BWF 4" }))),
            omitFrom(texts({ "video 1" })));
        EXPECT_EQ(cascadeOmit(defaultPatchlist()), defaultPatchlist());
        // a short stored list is filled up with "Omit"
        EXPECT_EQ(cascadeOmit(texts({ "BWF 2" })), omitFrom(texts({ "BWF 2" })));
    }

    TEST(PatchColours, DuplicatesAreMarkedAndOmitWins)
    {
        QStringList list = omitFrom(texts({ "video 1", "video 2", "BWF 1", "video 3", "video 1", "BWF 1" }));
        const QList<bool> marked = duplicateSlots(list);
        const QList<bool> expectedMarks = { true, false, true, false, true, true, false, false, false, false,
            false, false, false, false, false, false };
        EXPECT_EQ(marked, expectedMarks);

        const QList<PatchRgb> colours = patchColours(list);
        ASSERT_EQ(colours.size(), kPatchSlots);
        EXPECT_EQ(colours[0], (PatchRgb { 55, 0, 0 }));
        EXPECT_EQ(colours[4], (PatchRgb { 55, 0, 0 }));
        EXPECT_EQ(colours[1], (PatchRgb { 53, 53, 53 }));
        for (int slot = 6; slot < kPatchSlots; ++slot)
            EXPECT_EQ(colours[slot], (PatchRgb { 35, 35, 35 })) << slot;
    }

    // ---- channel resolution ---------------------------------------------------------

    QString mono(const char *input, int channel, int k)
    {
        return QStringLiteral("%1channelmap=%2-0:channel_layout=0x1[a%3];")
            .arg(QString::fromLatin1(input))
            .arg(channel)
            .arg(k);
    }

    QString merged(int k)
    {
        QString labels;
        for (int i = 0; i < k; ++i)
            labels += QStringLiteral("[a%1]").arg(i);
        return labels + QStringLiteral("amerge=inputs=%1[out]").arg(k);
    }

    const QStringList kSilenceArgs
        = { "-f", "lavfi", "-i", "anullsrc=channel_layout=mono:sample_rate=48000" };
    const TrackList kCamera = { { "0:0", 0 }, { "0:1", 2 } }; // video, one stereo stream
    const TrackList kStereoWav = { { "0:0", 2 } };

    TEST(ResolvePatch, DefaultMatrixWithCameraAndSoundFile)
    {
        QStringList args = { "-i", "cam.mov", "-ss", "0", "-i", "snd.wav" };
        const AudioGraph g
            = resolvePatch(defaultPatchlist(), kCamera, &kStereoWav, QStringLiteral("[2:a]"), args);
        EXPECT_EQ(g.channels, 16);

        QString expected = mono("[0:1]", 0, 0) + mono("[0:1]", 1, 1);
        for (int k = 2; k < 8; ++k)
            expected += mono("[2:a]", 0, k);
        expected += mono("[1:a]", 0, 8) + mono("[1:a]", 1, 9);
        for (int k = 10; k < 16; ++k)
            expected += mono("[2:a]", 0, k);
        EXPECT_EQ(g.graph, expected + merged(16));
        // the silence input once, after the inputs
        EXPECT_EQ(args, QStringList({ "-i", "cam.mov", "-ss", "0", "-i", "snd.wav" }) + kSilenceArgs);
    }

    struct ResolveCase {
        const char *name;
        QStringList patchlist;
        TrackList picture;
        std::optional<TrackList> sound;
        QString graph; // without the merge
        int channels;
        bool silence;
    };

    class ResolveTable : public ::testing::TestWithParam<ResolveCase> { };

    TEST_P(ResolveTable, FragmentsAndSilence)
    {
        const ResolveCase &c = GetParam();
        QStringList args = { "-i", "p" };
        const AudioGraph g = resolvePatch(c.patchlist, c.picture, c.sound ? &*c.sound : nullptr,
            c.sound ? QStringLiteral("[2:a]") : QStringLiteral("[1:a]"), args);
        EXPECT_EQ(g.channels, c.channels);
        EXPECT_EQ(g.graph, c.channels ? c.graph + merged(c.channels) : QString());
        EXPECT_EQ(args, c.silence ? QStringList({ "-i", "p" }) + kSilenceArgs : QStringList({ "-i", "p" }));
    }

    const TrackList kTwoMono = { { "0:0", 0 }, { "0:1", 1 }, { "0:2", 1 } };

    INSTANTIATE_TEST_SUITE_P(Patch, ResolveTable,
        ::testing::Values(
            // output 1 "Omit": no audio at all
            ResolveCase { "FirstSlotOmit", omitFrom({}), kCamera, kStereoWav, QString(), 0, false },
            // "Omit" at output 3: two channels
            ResolveCase { "OmitAtOutput3", omitFrom(texts({ "video 1", "video 2" })), kCamera, kStereoWav,
                mono("[0:1]", 0, 0) + mono("[0:1]", 1, 1), 2, false },
            // the same source twice still feeds both
            ResolveCase { "SameSourceTwice", omitFrom(texts({ "video 1", "video 1" })), kCamera, std::nullopt,
                mono("[0:1]", 0, 0) + mono("[0:1]", 0, 1), 2, false },
            // channels are counted across streams: video 2 is channel 0 of stream 0:2
            ResolveCase { "TwoMonoStreams", omitFrom(texts({ "video 2", "video 1" })), kTwoMono, std::nullopt,
                mono("[0:2]", 0, 0) + mono("[0:1]", 0, 1), 2, false },
            // without a sound clip every "BWF" slot is silence from [1:a]
            ResolveCase { "NoSoundClip", omitFrom(texts({ "video 1", "BWF 1", "BWF 2" })), kCamera,
                std::nullopt, mono("[0:1]", 0, 0) + mono("[1:a]", 0, 1) + mono("[1:a]", 0, 2), 3, true },
            // a channel beyond those that exist is silence
            ResolveCase { "ChannelBeyondTheStreams", omitFrom(texts({ "video 3", "BWF 3" })), kCamera,
                kStereoWav, mono("[2:a]", 0, 0) + mono("[2:a]", 0, 1), 2, true },
            // the sound clip's streams without channels are skipped
            ResolveCase { "SoundStreamsWithoutChannelsSkipped", omitFrom(texts({ "BWF 2" })), kCamera,
                TrackList { { "0:0", 0 }, { "0:1", 2 } }, mono("[1:a]", 1, 0), 1, false },
            // the sound input is one stream, the sound clip's channels in stream order: "BWF n"
            // counts across its streams as "video n" does (mono then stereo: BWF 3 is channel 2)
            ResolveCase { "BwfCountsAcrossTheSoundClipsStreams", omitFrom(texts({ "BWF 3", "BWF 1", "BWF 4" })),
                kCamera, TrackList { { "0:0", 0 }, { "0:1", 1 }, { "0:2", 2 } },
                mono("[1:a]", 2, 0) + mono("[1:a]", 0, 1) + mono("[2:a]", 0, 2), 3, true },
            // kinds are compared in lower case
            ResolveCase { "KindsInAnyCase", omitFrom(texts({ "VIDEO 2", "bwf 1" })), kCamera, kStereoWav,
                mono("[0:1]", 1, 0) + mono("[1:a]", 0, 1), 2, false },
            // a hand-edited entry that names no channel is silence, not channel -1
            ResolveCase { "NoChannelNumber", omitFrom(texts({ "video 0", "video", "tape 1" })), kCamera,
                std::nullopt, mono("[1:a]", 0, 0) + mono("[1:a]", 0, 1) + mono("[1:a]", 0, 2), 3, true },
            // a picture clip not read yet has no streams
            ResolveCase { "PictureNotRead", omitFrom(texts({ "video 1" })), TrackList(), std::nullopt,
                mono("[1:a]", 0, 0), 1, true }),
        [](const auto &row) { return std::string(row.param.name); });

    TEST(ResolvePatch, SilenceInputIsAddedOnlyOnce)
    {
        QStringList args = QStringList({ "-i", "p" }) + kSilenceArgs;
        const AudioGraph g
            = resolvePatch(omitFrom(texts({ "BWF 1" })), kCamera, nullptr, QStringLiteral("[1:a]"), args);
        EXPECT_EQ(g.graph, mono("[1:a]", 0, 0) + merged(1));
        EXPECT_EQ(args, QStringList({ "-i", "p" }) + kSilenceArgs);
    }

    // The outputs no clip of a render feeds: the most channels among the pictures for
    // "video n", among the sounds for "BWF n"; only the slots before the first "Omit".
    TEST(SilentOutputs, ByTheClipsOfTheRender)
    {
        const TrackList stereo { { QStringLiteral("0:1"), 2 } };
        const TrackList four { { QStringLiteral("0:1"), 1 }, { QStringLiteral("0:2"), 3 } };
        const struct {
            const char *name;
            QStringList patch;
            QList<TrackList> pictures, sounds;
            QList<int> silent;
            const char *text;
        } cases[] = {
            { "default patch, stereo camera and recorder", defaultPatchlist(), { stereo }, { stereo },
                { 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16 }, "3 to 8 and 11 to 16" },
            { "no sound clip in the render", { "video 1", "BWF 1" }, { stereo }, {}, { 2 }, "2" },
            { "the widest clip counts", { "video 4", "video 3", "BWF 2", "Omit", "video 9" }, { stereo, four },
                { stereo }, {}, "" },
            { "two apart", { "video 3", "video 1", "video 5" }, { stereo }, {}, { 1, 3 }, "1 and 3" },
            { "everything omitted", { "Omit", "video 9" }, {}, {}, {}, "" },
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            const QList<int> silent = silentPatchOutputs(c.patch, c.pictures, c.sounds);
            EXPECT_EQ(silent, c.silent);
            EXPECT_EQ(outputNumbersText(silent), QString::fromLatin1(c.text));
        }
        EXPECT_EQ(outputNumbersText({ 1, 2, 5, 7, 8, 9 }), QStringLiteral("1, 2, 5 and 7 to 9"));
    }

} // namespace
} // namespace kestrune
