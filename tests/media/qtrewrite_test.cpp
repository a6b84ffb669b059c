// SPDX-License-Identifier: GPL-3.0-or-later
// The QuickTime timecode rewrite and its revert, on files FFmpeg makes at test time,
// read back by ffprobe, MediaInfo and FFmpeg's own decoder; the byte layout of what
// is written; and the file's state after a write that fails or is cut short at every
// step.

#include "tcwritetest.h"

#include "container/binaryfile.h"
#include "container/editfile.h"
#include "media/mediaparser.h"
#include "media/qtrewrite.h"

#include <QDir>
#include <QFileInfo>
#include <memory>

namespace kestrune::test {
namespace {

    class QtRewrite : public RewriteFixture {
    protected:
        // A two-second clip with a video and a sound track.
        QString makeClip(const QString &name, const QStringList &extra = {})
        {
            const QString path = dir.filePath(name);
            QString error;
            const bool ok = ffmpeg(lavfiVideo() + lavfiAudio()
                    + QStringList { QStringLiteral("-t"), QStringLiteral("2"), QStringLiteral("-c:v"),
                        QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("aac") }
                    + extra + QStringList { path },
                &error);
            EXPECT_TRUE(ok) << error.toStdString();
            return path;
        }

        TcWriteResult rewrite(const QString &path, double seconds)
        {
            ClipInfo clip(*host, path);
            return clip.setTC(seconds);
        }

        TcWriteResult revert(const QString &path)
        {
            ClipInfo clip(*host, path);
            return clip.revert();
        }
    };

    QByteArray be32(quint32 v)
    {
        QByteArray b(4, '\0');
        qToBigEndian<quint32>(v, b.data());
        return b;
    }

    // What the outside tools read: ffprobe's timecodes and MediaInfo's are `tc` (or
    // none at all when `tc` is empty) and FFmpeg decodes the whole file.
    void expectTimecode(const QString &path, const QString &tc, const char *when)
    {
        SCOPED_TRACE(when);
        const ProbedTimecode probed = ffprobeTimecode(path);
        EXPECT_EQ(probed.timecodes, tc.isEmpty() ? QStringList() : QStringList { tc });
        const QStringList mi = mediainfoTimecodes(path);
        if (tc.isEmpty())
            EXPECT_TRUE(mi.isEmpty()) << mi.join(QLatin1Char(' ')).toStdString();
        else
            EXPECT_TRUE(mi.contains(tc)) << mi.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(decodeComplaint(path), QString());
    }

    struct RoundTripCase {
        std::string name;
        QString file;
        QStringList ffmpegArgs;
        QString original; // the timecode FFmpeg gave the file, "" for none
    };

    class QtRoundTrip : public QtRewrite, public ::testing::WithParamInterface<RoundTripCase> { };

    // Rewrite, rewrite again, revert, rewrite after the revert, revert again.
    TEST_P(QtRoundTrip, ToolsReadEveryRewriteAndTheOriginalAfterEachRevert)
    {
        const RoundTripCase &c = GetParam();
        const QString path = makeClip(c.file, c.ffmpegArgs);
        expectTimecode(path, c.original, "as made");

        TcWriteResult r = rewrite(path, 10 * 3600 + 2); // 10:00:02:00
        ASSERT_TRUE(r.altered) << r.why.toStdString();
        EXPECT_EQ(r.timecode, QStringLiteral("10:00:02:00"));
        expectTimecode(path, QStringLiteral("10:00:02:00"), "first rewrite");
        EXPECT_EQ(ffprobeTimecode(path).reelName, QFileInfo(path).completeBaseName());

        r = rewrite(path, 11 * 3600 + 11 * 60 + 11 + 11 / 25.0);
        ASSERT_TRUE(r.altered) << r.why.toStdString();
        expectTimecode(path, QStringLiteral("11:11:11:11"), "second rewrite");

        r = revert(path);
        ASSERT_TRUE(r.altered) << r.why.toStdString();
        expectTimecode(path, c.original, "revert");

        r = rewrite(path, 12 * 3600);
        ASSERT_TRUE(r.altered) << r.why.toStdString();
        expectTimecode(path, QStringLiteral("12:00:00:00"), "rewrite after revert");

        r = revert(path);
        ASSERT_TRUE(r.altered) << r.why.toStdString();
        expectTimecode(path, c.original, "second revert");

        // the file shows its original movie: one more revert would bring a rewrite back
        const QByteArray reverted = readFile(path);
        r = revert(path);
        EXPECT_FALSE(r.altered);
        EXPECT_EQ(r.why, QStringLiteral("it already shows its original movie"));
        EXPECT_EQ(readFile(path), reverted);
    }

    const QString kTc = QStringLiteral("01:00:00:00");
    INSTANTIATE_TEST_SUITE_P(Files, QtRoundTrip,
        ::testing::Values(RoundTripCase { "MovWithTimecode", QStringLiteral("a.mov"),
                              { QStringLiteral("-timecode"), kTc }, kTc },
            RoundTripCase { "Mp4WithoutTimecode", QStringLiteral("b.mp4"), {}, QString() },
            RoundTripCase { "FastStartMov", QStringLiteral("c.mov"),
                { QStringLiteral("-timecode"), kTc, QStringLiteral("-movflags"),
                    QStringLiteral("+faststart") },
                kTc },
            RoundTripCase { "FastStartMp4WithTimecode", QStringLiteral("d.mp4"),
                { QStringLiteral("-timecode"), kTc, QStringLiteral("-movflags"),
                    QStringLiteral("+faststart") },
                kTc }),
        ByName());

    // The bytes of a first and a second rewrite.
    TEST_F(QtRewrite, WritesWideMdatAndMovieAfterTheLastAtomAndKeepsTheFirstMovieAsBackup)
    {
        const QString path = makeClip(QStringLiteral("l.mov"), { QStringLiteral("-timecode"), kTc });
        const Mediaparser before(path);
        const Atom oldMoov = *before.atomdict.child(u"moov");
        const qint64 length = QFileInfo(path).size();
        ASSERT_EQ(oldMoov.position + oldMoov.size, length); // FFmpeg puts the movie last
        QStringList kept;
        for (const Atom &a : oldMoov.atoms)
            if (before.handlerOf(a.name) != QLatin1String("tmcd"))
                kept.append(a.name.left(4));

        ASSERT_TRUE(rewrite(path, 36000).altered); // 10:00:00:00 = frame 900000 at 25 fps
        const QByteArray bytes = readFile(path);
        EXPECT_EQ(bytes.mid(oldMoov.position + 4, 4), "free");
        EXPECT_EQ(bytes.mid(length, 20), be32(8) + "wide" + be32(12) + "mdat" + be32(900000));
        EXPECT_EQ(bytes.mid(length + 24, 4), "moov");
        EXPECT_EQ(qFromBigEndian<quint32>(bytes.constData() + length + 20), bytes.size() - length - 20);

        const Mediaparser after(path);
        EXPECT_EQ(after.hasbackup, QStringLiteral("free"));
        EXPECT_EQ(after.atomdict.child(after.hasbackup)->position, oldMoov.position);
        const Atom &moov = *after.atomdict.child(u"moov");
        EXPECT_EQ(moov.position, length + 20);
        QStringList names;
        for (const Atom &a : moov.atoms)
            names.append(a.name.left(4));
        EXPECT_EQ(names, kept + QStringList { QStringLiteral("trak") }); // the old timecode track replaced

        // the new track: its sample in the "mdat" just written, the file's durations
        ASSERT_EQ(after.trackdict.last().second, QStringLiteral("tmcd"));
        const Atom &trak = *moov.child(after.trackdict.last().first);
        BinaryFile f(path);
        EXPECT_EQ(
            f.be<quint32>(trak.find({ u"mdia", u"minf", u"stbl", u"stco" })->position + 16), length + 16);
        EXPECT_EQ(f.be<quint32>(trak.child(u"tkhd")->position + 20), 3u); // video 1, sound 2
        EXPECT_EQ(f.be<quint32>(trak.child(u"tkhd")->position + 28), before.trackduraton);
        EXPECT_EQ(f.be<quint32>(trak.find({ u"edts", u"elst" })->position + 16), before.trackduraton);
        EXPECT_EQ(f.be<quint32>(trak.find({ u"mdia", u"mdhd" })->position + 20), before.vidtimescale);
        EXPECT_EQ(f.be<quint32>(trak.find({ u"mdia", u"mdhd" })->position + 24), before.vidduration);
        EXPECT_EQ(f.be<quint32>(trak.find({ u"mdia", u"minf", u"stbl", u"stts" })->position + 20),
            before.vidduration);

        // a second rewrite goes after the first; the backup stays where it is
        const qint64 length2 = bytes.size();
        ASSERT_TRUE(rewrite(path, 36001).altered);
        const Mediaparser again(path);
        EXPECT_EQ(again.atomdict.child(again.hasbackup)->position, oldMoov.position);
        EXPECT_EQ(again.atomdict.child(u"moov")->position, length2 + 20);
        EXPECT_EQ(readFile(path).mid(moov.position + 4, 4), "free");
    }

    // Track IDs 1 and 3 in use, the old timecode track had 2: the new one gets 2.
    TEST_F(QtRewrite, NewTrackTakesTheSmallestFreeId)
    {
        const QString path = makeClip(QStringLiteral("ids.mov"), { QStringLiteral("-timecode"), kTc });
        const Mediaparser before(path);
        const Atom &moov = *before.atomdict.child(u"moov");
        {
            EditFile f(path);
            for (const auto &[name, kind] : before.trackdict) {
                const qint64 idPos = moov.child(name)->child(u"tkhd")->position + 20;
                if (kind == QLatin1String("soun")) {
                    ASSERT_TRUE(f.writeAt(idPos, be32(3)));
                }
                if (kind == QLatin1String("tmcd")) {
                    ASSERT_TRUE(f.writeAt(idPos, be32(2)));
                }
            }
        }
        ASSERT_TRUE(rewrite(path, 3600).altered);
        const Mediaparser after(path);
        BinaryFile f(path);
        const Atom &trak = *after.atomdict.child(u"moov")->child(after.trackdict.last().first);
        EXPECT_EQ(after.trackdict.last().second, QStringLiteral("tmcd"));
        EXPECT_EQ(f.be<quint32>(trak.child(u"tkhd")->position + 20), 2u);
    }

    // Sample offsets past 4 GiB: a sparse file whose last atom is a large "free".
    TEST_F(QtRewrite, SampleOffsetPast4GiBGetsCo64)
    {
        const QString path = makeClip(QStringLiteral("big.mov"), { QStringLiteral("-timecode"), kTc });
        const qint64 pad = (qint64(1) << 32) + 4096;
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            const qint64 at = f.size();
            QByteArray h = be32(1) + "free";
            h += QByteArray(8, '\0');
            qToBigEndian<quint64>(pad, h.data() + 8);
            ASSERT_TRUE(f.seek(at));
            f.write(h);
            ASSERT_TRUE(f.resize(at + pad)); // sparse: no data blocks behind it
        }
        const qint64 length = QFileInfo(path).size();
        const TcWriteResult r = rewrite(path, 36000);
        ASSERT_TRUE(r.altered) << r.why.toStdString();

        const Mediaparser after(path);
        const Atom &trak = *after.atomdict.child(u"moov")->child(after.trackdict.last().first);
        const Atom *stbl = trak.find({ u"mdia", u"minf", u"stbl" });
        ASSERT_NE(stbl, nullptr);
        EXPECT_EQ(stbl->child(u"stco"), nullptr);
        ASSERT_NE(stbl->child(u"free"), nullptr); // the old "stco"
        const Atom *co64 = stbl->child(u"co64");
        ASSERT_NE(co64, nullptr);
        EXPECT_EQ(co64->size, 24);
        EXPECT_EQ(co64->position + co64->size, trak.position + trak.size); // sizes grew with it
        BinaryFile f(path);
        EXPECT_EQ(f.be<quint32>(co64->position + 12), 1u);
        EXPECT_EQ(f.be<quint64>(co64->position + 16), quint64(length + 16));
        EXPECT_EQ(ffprobeTimecode(path).timecodes, QStringList { QStringLiteral("10:00:00:00") });
        EXPECT_EQ(decodeComplaint(path), QString());
        ASSERT_TRUE(revert(path).altered);
        EXPECT_EQ(ffprobeTimecode(path).timecodes, QStringList { kTc });
    }

    struct RefusedCase {
        std::string name;
        QString ffmpegPath;
        double start;
        bool audioOnly;
        const char *why; // the reason starts with this
    };

    class QtRefused : public QtRewrite, public ::testing::WithParamInterface<RefusedCase> { };

    // Nothing is written when the rewrite cannot be prepared.
    TEST_P(QtRefused, LeavesTheFileAsItWas)
    {
        const RefusedCase &c = GetParam();
        QString path;
        if (c.audioOnly) {
            path = dir.filePath(QStringLiteral("sound.mov"));
            ASSERT_TRUE(
                ffmpeg(lavfiAudio() + QStringList { QStringLiteral("-t"), QStringLiteral("1"), path }));
        } else {
            path = makeClip(QStringLiteral("r.mov"), { QStringLiteral("-timecode"), kTc });
        }
        const QByteArray before = readFile(path);
        host->prefs().setText("FFmpeg", c.ffmpegPath);
        const TcWriteResult r = rewrite(path, c.start);
        EXPECT_FALSE(r.altered);
        EXPECT_TRUE(r.why.startsWith(QLatin1String(c.why))) << r.why.toStdString();
        EXPECT_EQ(readFile(path), before);
    }

    INSTANTIATE_TEST_SUITE_P(Cases, QtRefused,
        ::testing::Values(RefusedCase { "NoStart", ffmpegProgram(), -1, false, "start unknown" },
            RefusedCase { "NoFfmpeg", QStringLiteral("/nonexistent/ffmpeg"), 60, false, "template failed" },
            RefusedCase { "NoVideo", ffmpegProgram(), 60, true, "no timecode track in the template" }),
        ByName());

    // Bytes after the last complete atom: fewer than 8 are written over; an atom cut
    // short that a rewrite did not write (a recording cut short) stops the rewrite.
    TEST_F(QtRewrite, TrailingBytes)
    {
        const QString a = makeClip(QStringLiteral("t1.mov"), { QStringLiteral("-timecode"), kTc });
        const QString b = dir.filePath(QStringLiteral("t2.mov"));
        ASSERT_TRUE(QFile::copy(a, b));
        const qint64 length = QFileInfo(a).size();
        {
            QFile f(a);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write("\0\0\0", 3);
        }
        ASSERT_TRUE(rewrite(a, 36000).altered);
        EXPECT_EQ(readFile(a).mid(length, 8), be32(8) + "wide");
        EXPECT_EQ(decodeComplaint(a), QString());

        {
            QFile f(b);
            ASSERT_TRUE(f.open(QIODevice::Append));
            f.write(be32(100000) + "mdat" + QByteArray(50, 'x'));
        }
        const QByteArray before = readFile(b);
        const TcWriteResult r = rewrite(b, 36000);
        EXPECT_FALSE(r.altered);
        EXPECT_TRUE(r.why.contains(QLatin1String("incomplete atom"))) << r.why.toStdString();
        EXPECT_EQ(readFile(b), before);
    }

    // The start a file receives: the master offset added, kept within one day, and
    // never a start when none is known.
    TEST(StartForFile, AddsTheOffsetWithinOneDay)
    {
        const struct {
            double start, offset, expected;
        } cases[] = {
            { 36000, 0, 36000 },
            { 36000, 1.5, 36001.5 },
            { 86399, 2, 1 },
            { 100, -200, 86300 },
            { -1, 0, -1 },
            { -1, 10, -1 },
            { -0.5, 3600, -1 },
        };
        for (const auto &c : cases)
            EXPECT_DOUBLE_EQ(startForFile(c.start, c.offset), c.expected) << c.start << " + " << c.offset;
    }

    // -- injected failures ------------------------------------------------------------

    enum class Op { FirstRewrite, SecondRewrite, Revert };

    struct FaultCase {
        std::string name;
        Op op;
        WriteVerdict::Fault fault;
        bool partial; // the failing write gets half its bytes onto the disk
    };

    class QtFaults : public QtRewrite, public ::testing::WithParamInterface<FaultCase> { };

    // At every step of a rewrite or revert the step fails (a full disk, an I/O error)
    // or the program dies there. Afterwards the file decodes and shows either its old
    // or its new timecode; a retry works and leaves no incomplete atom behind; and the
    // revert brings back the timecode the file was made with.
    TEST_P(QtFaults, FileAlwaysPlaysAndRevertsToTheOriginal)
    {
        const FaultCase &c = GetParam();
        const QString made = makeClip(QStringLiteral("orig.mov"), { QStringLiteral("-timecode"), kTc });
        const QString tplPath = dir.filePath(QStringLiteral("tpl.mov"));
        ASSERT_TRUE(
            ffmpeg(qtTemplateArguments(made, QStringLiteral("00:00:00:00"), QStringLiteral("orig"), tplPath)
                       .mid(1)
                       .mid(0, 13)));
        QString why;
        const std::optional<QtTemplateTrack> tpl = readTemplateTrack(tplPath, &why);
        ASSERT_TRUE(tpl) << why.toStdString();
        constexpr quint32 kFirst = 2 * 3600 * 25; // 02:00:00:00
        constexpr quint32 kSecond = 3 * 3600 * 25; // 03:00:00:00
        const QString second = QStringLiteral("03:00:00:00");
        if (c.op != Op::FirstRewrite) {
            ASSERT_TRUE(writeQtTimecode(made, kFirst, *tpl));
        }
        const QString before = c.op == Op::FirstRewrite ? kTc : QStringLiteral("02:00:00:00");
        const QString after = c.op == Op::Revert ? kTc : second;
        auto run = [&](const QString &path) {
            return c.op == Op::Revert ? revertQtMovie(path) : writeQtTimecode(path, kSecond, *tpl);
        };

        // the steps of an undisturbed run
        int steps = 0;
        {
            const QString probe = dir.filePath(QStringLiteral("count.mov"));
            ASSERT_TRUE(QFile::copy(made, probe));
            ScopedWriteHook count([&](const WriteStep &) {
                ++steps;
                return WriteVerdict {};
            });
            ASSERT_TRUE(run(probe));
        }
        ASSERT_GE(steps, 4);

        for (int at = 0; at < steps; ++at) {
            SCOPED_TRACE("fault at step " + std::to_string(at));
            const QString path = dir.filePath(QStringLiteral("f%1.mov").arg(at));
            ASSERT_TRUE(QFile::copy(made, path));
            bool ok = true;
            {
                int step = 0;
                ScopedWriteHook hook([&](const WriteStep &s) {
                    if (step++ != at)
                        return WriteVerdict {};
                    return WriteVerdict { c.fault, c.partial ? s.size / 2 : 0 };
                });
                try {
                    ok = run(path);
                } catch (const SimulatedCrash &) {
                    ok = false;
                }
            }
            EXPECT_FALSE(ok);
            EXPECT_EQ(decodeComplaint(path), QString());
            const QStringList shown = ffprobeTimecode(path).timecodes;
            EXPECT_TRUE(shown == QStringList { before } || shown == QStringList { after })
                << shown.join(QLatin1Char(' ')).toStdString();

            // the retry
            if (c.op == Op::Revert) {
                if (shown != QStringList { kTc }) {
                    EXPECT_TRUE(revertQtMovie(path, &why)) << why.toStdString();
                }
            } else {
                ASSERT_TRUE(writeQtTimecode(path, kSecond, *tpl, &why)) << why.toStdString();
                EXPECT_EQ(ffprobeTimecode(path).timecodes, QStringList { second });
                EditFile f(path);
                const QtTopLevel top = scanTopLevel(f);
                EXPECT_TRUE(top.problem.isEmpty());
                EXPECT_EQ(top.writeStart, f.size()); // nothing incomplete left at the end
                EXPECT_TRUE(revertQtMovie(path, &why)) << why.toStdString();
            }
            EXPECT_EQ(ffprobeTimecode(path).timecodes, QStringList { kTc });
            EXPECT_EQ(decodeComplaint(path), QString());
        }
    }

    INSTANTIATE_TEST_SUITE_P(Steps, QtFaults,
        ::testing::Values(FaultCase { "FirstRewriteFails", Op::FirstRewrite, WriteVerdict::Fail, true },
            FaultCase { "FirstRewriteCrashes", Op::FirstRewrite, WriteVerdict::Crash, true },
            FaultCase { "FirstRewriteCrashesBeforeWriting", Op::FirstRewrite, WriteVerdict::Crash, false },
            FaultCase { "SecondRewriteFails", Op::SecondRewrite, WriteVerdict::Fail, false },
            FaultCase { "SecondRewriteCrashes", Op::SecondRewrite, WriteVerdict::Crash, true },
            FaultCase { "RevertFails", Op::Revert, WriteVerdict::Fail, true },
            FaultCase { "RevertCrashes", Op::Revert, WriteVerdict::Crash, true }),
        ByName());

} // namespace
} // namespace kestrune::test
