// SPDX-License-Identifier: GPL-3.0-or-later
// A clip's recording date from the file itself: BWF origination date and time (bext, then
// iXML), the container's creation date as ffprobe and the in-process reader report it,
// the file system's moment as the fallback, and dates that are no dates left out.

#include "media/recorderinfo.h"
#include "mediatest.h"

#include <QCryptographicHash>

namespace kestrune::test {
namespace {

    using json = nlohmann::ordered_json;

    const QDateTime kNow(QDate(2026, 12, 18), QTime(12, 0), Qt::UTC);

    QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
    {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
    }

    QByteArray ixmlOrigination(const char *date, const char *time)
    {
        return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<BWFXML>\r\n<BEXT>\r\n"
                          "<BWF_ORIGINATION_DATE>")
            + date + "</BWF_ORIGINATION_DATE>\r\n<BWF_ORIGINATION_TIME>" + time
            + "</BWF_ORIGINATION_TIME>\r\n</BEXT>\r\n</BWFXML>\r\n";
    }

    // -- BWF origination: bext texts, iXML when bext has none ---------------------------

    struct BwfCase {
        const char *name;
        QByteArray bextDate;
        QByteArray bextTime;
        QByteArray ixml;
        QDateTime expect; // invalid: no date
    };

    class BwfDates : public ::testing::TestWithParam<BwfCase> { };

    TEST_P(BwfDates, FromBextOrIxml)
    {
        const BwfCase &c = GetParam();
        EXPECT_EQ(bwfRecordedAt(c.bextDate, c.bextTime, c.ixml, kNow), c.expect);
    }

    INSTANTIATE_TEST_SUITE_P(Media, BwfDates,
        ::testing::Values(BwfCase { "dashes", "2026-12-02", "10:00:02", {}, local(2026, 12, 2, 10, 0, 2) },
            BwfCase { "colons", "2026:12:02", "10-00-02", {}, local(2026, 12, 2, 10, 0, 2) },
            BwfCase { "slashes_dots", "2026/12/02", "10.00.02", {}, local(2026, 12, 2, 10, 0, 2) },
            // fixed-size fields: padded with NULs or blanks
            BwfCase { "padded", QByteArray("2026-12-02", 10), QByteArray("\0\0\0\0\0\0\0\0", 8), {},
                local(2026, 12, 2) },
            BwfCase { "bad_time_is_midnight", "2026-12-02", "25:61:00", {}, local(2026, 12, 2) },
            BwfCase { "unset", QByteArray(10, '\0'), QByteArray(8, '\0'), {}, {} },
            BwfCase { "zeros", "0000-00-00", "00:00:00", {}, {} },
            BwfCase { "quicktime_epoch", "1904-01-01", "00:00:00", {}, {} },
            BwfCase { "unix_epoch", "1970-01-01", "00:00:00", {}, {} },
            BwfCase { "garbage", "yesterday!", "noon", {}, {} },
            BwfCase { "february_30", "2026-02-30", "10:00:00", {}, {} },
            BwfCase { "next_year", "2027-12-02", "10:00:00", {}, {} },
            BwfCase { "ixml_when_bext_empty", QByteArray(10, '\0'), QByteArray(8, '\0'),
                ixmlOrigination("2026-12-03", "08:30:00"), local(2026, 12, 3, 8, 30) },
            BwfCase { "ixml_when_bext_unset_clock", "1970-01-01", "00:00:00",
                ixmlOrigination("2026:12:03", "08-30-00"), local(2026, 12, 3, 8, 30) },
            BwfCase { "bext_wins", "2026-12-02", "10:00:02", ixmlOrigination("2026-12-03", "08:30:00"),
                local(2026, 12, 2, 10, 0, 2) },
            BwfCase { "ixml_garbage", {}, {}, ixmlOrigination("soon", "08:30:00"), {} },
            BwfCase { "ixml_not_xml", {}, {}, "<BWFXML><BEXT><BWF_ORIGINATION_DATE>2026-12-03", {} }),
        ByName());

    // -- container tags, as ffprobe and the in-process reader give them ------------------

    struct TagCase {
        const char *name;
        json tags;
        QDateTime expect;
        QTime wallClock; // the time of day the recording's own clock showed
    };

    class ContainerDates : public ::testing::TestWithParam<TagCase> { };

    TEST_P(ContainerDates, FromFormatTags)
    {
        const TagCase &c = GetParam();
        const QDateTime t = containerRecordedAt(c.tags, kNow);
        EXPECT_EQ(t, c.expect);
        if (c.wallClock.isValid()) {
            EXPECT_EQ(t.time(), c.wallClock);
        }
    }

    const QDateTime kUtc(QDate(2026, 12, 1), QTime(9, 59, 58), Qt::UTC);

    INSTANTIATE_TEST_SUITE_P(Media, ContainerDates,
        ::testing::Values(TagCase { "apple_with_offset",
                              { { "com.apple.quicktime.creationdate", "2026-12-01T10:59:58+0100" } }, kUtc,
                              QTime(10, 59, 58) },
            TagCase { "apple_with_colon_offset",
                { { "com.apple.quicktime.creationdate", "2026-12-01T04:59:58-05:00" } }, kUtc,
                QTime(4, 59, 58) },
            TagCase { "creation_time_utc", { { "creation_time", "2026-12-01T09:59:58.000000Z" } }, kUtc,
                kUtc.toLocalTime().time() },
            TagCase { "apple_wins",
                { { "creation_time", "2026-12-01T08:00:00.000000Z" },
                    { "com.apple.quicktime.creationdate", "2026-12-01T10:59:58+0100" } },
                kUtc, QTime(10, 59, 58) },
            TagCase { "mxf_modification_date", { { "modification_date", "2026-12-01T09:59:58.000000Z" } },
                kUtc, {} },
            TagCase { "neither", { { "encoder", "Lavf" } }, {}, {} },
            TagCase { "unix_epoch", { { "creation_time", "1970-01-01T00:00:00.000000Z" } }, {}, {} },
            TagCase { "quicktime_epoch_falls_back",
                { { "com.apple.quicktime.creationdate", "1904-01-01T00:00:00+0000" },
                    { "creation_time", "2026-12-01T09:59:58.000000Z" } },
                kUtc, {} },
            TagCase { "far_future", { { "creation_time", "2031-01-01T00:00:00.000000Z" } }, {}, {} },
            TagCase { "not_a_date", { { "creation_time", "2026-13-45T99:00:00Z" } }, {}, {} },
            TagCase { "garbage", { { "creation_time", "now" } }, {}, {} }),
        ByName());

    // -- real files, both probe engines ---------------------------------------------------

    QByteArray sha256(const QString &path)
    {
        return QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256);
    }

    struct FileCase {
        const char *name;
        const char *file;
        QStringList args; // FFmpeg's arguments before the output
        QDateTime expect;
        bool probed; // read by the probe (WAV files at intake)
    };

    const QStringList kVideo = lavfiVideo() + QStringList { "-t", "1" };

    class FileDates : public ::testing::TestWithParam<std::tuple<FileCase, bool>> { };

    TEST_P(FileDates, BothEnginesGiveTheFilesOwnDate)
    {
        const FileCase &c = std::get<0>(GetParam());
        const bool program = std::get<1>(GetParam());
        app();
        QTemporaryDir dir;
        TestHost host(dir.filePath(QStringLiteral("prefs")));
        host.prefs().setText("extractWith", program ? "ffmpeg" : "libraries");
        host.creation = QDateTime(QDate(2025, 6, 1), QTime(7, 0), Qt::UTC).toSecsSinceEpoch();
        const QString path = dir.filePath(QLatin1String(c.file));
        ASSERT_TRUE(ffmpeg(c.args + QStringList { path }));
        const QByteArray before = sha256(path);

        ClipInfo clip(host, path);
        if (c.probed) {
            EXPECT_EQ(clip.recordedFrom, DateSource::FileSystem);
            EXPECT_EQ(clip.recordedAt, QDateTime::fromSecsSinceEpoch(static_cast<qint64>(host.creation)));
            ASSERT_TRUE(clip.probeBlocking()) << clip.probeError.toStdString();
        }
        EXPECT_EQ(clip.recordedFrom, DateSource::File);
        EXPECT_EQ(clip.recordedAt, c.expect);
        EXPECT_EQ(sha256(path), before) << "reading the date changed the file";
    }

    INSTANTIATE_TEST_SUITE_P(Media, FileDates,
        ::testing::Combine(
            ::testing::Values(
                FileCase { "mov_creation_time", "a.mov",
                    kVideo + QStringList { "-metadata", "creation_time=2026-12-01T09:59:58Z" }, kUtc, true },
                FileCase { "mov_apple_creationdate", "b.mov",
                    kVideo
                        + QStringList { "-movflags", "use_metadata_tags", "-metadata:g",
                            "com.apple.quicktime.creationdate=2026-12-01T10:59:58+0100" },
                    kUtc, true },
                FileCase { "mxf_creation_time", "c.mxf",
                    kVideo
                        + QStringList { "-c:v", "mpeg2video", "-metadata",
                            "creation_time=2026-12-01T09:59:58Z", "-f", "mxf" },
                    kUtc, true },
                FileCase { "bwf_origination", "d.wav",
                    lavfiAudio()
                        + QStringList { "-t", "1", "-write_bext", "1", "-metadata",
                            "origination_date=2026-12-02", "-metadata", "origination_time=10:00:02" },
                    local(2026, 12, 2, 10, 0, 2), false }),
            ::testing::Bool()),
        [](const ::testing::TestParamInfo<std::tuple<FileCase, bool>> &p) {
            return std::string(std::get<0>(p.param).name)
                + (std::get<1>(p.param) ? "_ffprobe" : "_inprocess");
        });

    // The file system's date stands until the container gives one; a later probe without
    // one (or one that fails) does not keep the date an earlier probe found.
    TEST(FileDatesFallback, FileSystemDateAndProbeReset)
    {
        app();
        QTemporaryDir dir;
        TestHost host(dir.filePath(QStringLiteral("prefs")));
        const QDateTime disk(QDate(2026, 11, 30), QTime(18, 0), Qt::UTC);
        host.creation = static_cast<double>(disk.toSecsSinceEpoch());
        const QString path = dir.filePath(QStringLiteral("a.mov"));
        ASSERT_TRUE(ffmpeg(kVideo + QStringList { "-metadata", "creation_time=2026-12-01T09:59:58Z", path }));

        ClipInfo clip(host, path);
        ASSERT_TRUE(clip.probeBlocking());
        ASSERT_EQ(clip.recordedFrom, DateSource::File);

        const json noDate
            = { { "format",
                    { { "duration", "1.0" }, { "tags", { { "creation_time", "1970-01-01T00:00:00Z" } } } } },
                  { "streams", json::array() } };
        clip.analyseprobe(noDate);
        EXPECT_EQ(clip.recordedFrom, DateSource::FileSystem);
        EXPECT_EQ(clip.recordedAt, disk);

        clip.analyseprobe(
            { { "format",
                  { { "duration", "1.0" }, { "tags", { { "creation_time", "2026-12-01T09:59:58Z" } } } } },
                { "streams", json::array() } });
        ASSERT_EQ(clip.recordedFrom, DateSource::File);
        EXPECT_THROW(clip.analyseprobe(json { { "streams", json::array() } }), ProbeError);
        EXPECT_EQ(clip.recordedFrom, DateSource::FileSystem);
        EXPECT_EQ(clip.recordedAt, disk);

        // a file system moment that is no date gives none
        host.creation = 0;
        ClipInfo unset(host, path);
        EXPECT_EQ(unset.recordedFrom, DateSource::None);
        EXPECT_FALSE(unset.recordedAt.isValid());
    }

} // namespace
} // namespace kestrune::test
