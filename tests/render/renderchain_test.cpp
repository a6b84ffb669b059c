// SPDX-License-Identifier: GPL-3.0-or-later
// The render chain's texts: the status line made of an FFmpeg progress line, the
// seconds of its time word (how far a job is), and the final message of a chain.

#include "qt_printers.h"
#include "render/renderchain.h"

#include <cctype>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

    // One row feeds two functions that judge a line separately. The status text needs "frame="
    // near the start, while the seconds need only a readable time word, so a row may have an empty
    // text and still have seconds.
    struct ProgressCase {
        const char *name;
        const char *line;
        const char *text; // "" for a line that is no progress line
        // Seconds into the job, or -1 when the line has no usable time. "N/A", a negative time and
        // a missing time word all give -1, so a caller has to tell -1 from real progress.
        double seconds;
    };

    // The time word is hours, minutes and seconds: 01:02:03.50 is 3600 + 120 + 3.5 = 3723.5. The
    // limit on "frame=" shows in two rows: after two spaces it still ends within eight characters
    // and counts, but behind "[mov @ 0x55d0] " it starts at the sixteenth and the text stays
    // empty.
    const ProgressCase kProgress[] = {
        { "example",
            "frame=  312 fps= 78 q=28.0 size=     256kB time=00:00:12.48 bitrate= 168.0kbits/s speed=2.1x",
            "Working on A002.mov time=00:00:12.48 speed=2.1x", 12.48 },
        { "last line of a job",
            "frame=  100 fps=0.0 q=-1.0 Lsize=      32kB time=00:00:03.96 bitrate=  66.2kbits/s speed=31.4x",
            "Working on A002.mov time=00:00:03.96 speed=31.4x", 3.96 },
        { "padded values stay with their words",
            "frame=  100 fps=0.0 q=-1.0 Lsize=      32kB time=00:00:04.00 bitrate=  66.2kbits/s speed=  30x",
            "Working on A002.mov time=00:00:04.00 speed=30x", 4 },
        { "hours and minutes", "frame=90000 fps=250 q=23.0 size=  102400kB time=01:02:03.50 speed=10x",
            "Working on A002.mov time=01:02:03.50 speed=10x", 3723.5 },
        { "frame= within the first eight characters", "  frame=    1 fps=0.0 time=00:00:00.04 speed=N/A",
            "Working on A002.mov time=00:00:00.04 speed=N/A", 0.04 },
        { "time not known yet", "frame=    0 fps=0.0 q=0.0 size=       0kB time=N/A bitrate=N/A speed=N/A",
            "Working on A002.mov time=N/A speed=N/A", -1 },
        { "before the start", "frame=    0 fps=0.0 q=0.0 size=       0kB time=-00:00:00.04 speed=N/A",
            "Working on A002.mov time=-00:00:00.04 speed=N/A", -1 },
        { "tabs and line ends", "frame=   25\tfps=25\ttime=00:00:01.00\tbitrate=1kbits/s\tspeed=1x\r",
            "Working on A002.mov time=00:00:01.00 speed=1x", 1 },
        // not progress lines: the status line is left as it is
        { "audio-only progress", "size=     512kB time=00:00:05.00 bitrate= 838.9kbits/s speed=  50x", "",
            5 },
        { "frame= further on", "[mov @ 0x55d0] frame= 12 time=00:00:00.48", "", 0.48 },
        { "stream mapping", "Stream mapping:", "", -1 },
        { "error", "Conversion failed!", "", -1 },
        { "empty", "", "", -1 },
    };

    class ProgressLines : public ::testing::TestWithParam<ProgressCase> { };

    TEST_P(ProgressLines, StatusTextAndSeconds)
    {
        const ProgressCase &c = GetParam();
        const QString line = QString::fromLatin1(c.line);
        EXPECT_EQ(RenderChain::progressText(QStringLiteral("A002.mov"), line), QString::fromLatin1(c.text));
        // Checked for the rejected lines too, so a change that returns early on a line without
        // "frame=" in front fails on the audio-only row, which expects 5.
        EXPECT_DOUBLE_EQ(RenderChain::progressSeconds(line), c.seconds);
    }

    INSTANTIATE_TEST_SUITE_P(RenderChain, ProgressLines, ::testing::ValuesIn(kProgress),
        [](const ::testing::TestParamInfo<ProgressCase> &p) {
            // GoogleTest accepts only letters, digits and underscores in a parameter name, and
            // names within a suite must differ. Two rows whose names differ only in punctuation
            // would collide here, since "frame= further on" becomes "frame__further_on".
            std::string name;
            // The cast is needed because std::isalnum is undefined for negative values, which a
            // plain char can hold.
            for (const char *c = p.param.name; *c; ++c)
                name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
            return name;
        });

    TEST(RenderChainTexts, ClipNameIsTakenAsItIs)
    {
        // Spaces, parentheses and an upper-case extension in the clip name must come through
        // unchanged. Only the FFmpeg line is taken apart.
        EXPECT_EQ(RenderChain::progressText(QStringLiteral("my clip (2).MOV"),
                      QStringLiteral("frame=  1 time=00:00:00.04 speed=1x")),
            QStringLiteral("Working on my clip (2).MOV time=00:00:00.04 speed=1x"));
    }

    // A successful result has a path and no reason; a failed one is the reverse. The fields are
    // filled by position, so reordering the members of RenderResult breaks both helpers.
    RenderResult written(const char *clip)
    {
        return RenderResult { QString::fromLatin1(clip), QStringLiteral("/Out/") + QString::fromLatin1(clip),
            true, {}, {} };
    }

    RenderResult failed(const char *clip, const char *why)
    {
        return RenderResult { QString::fromLatin1(clip), QString(), false, QString::fromLatin1(why), {} };
    }

    struct SummaryCase {
        const char *name;
        QList<RenderResult> results;
        const char *text;
    };

    TEST(RenderChainTexts, Summary)
    {
        // A note does not turn a result into a failure: this clip still counts as written, and its
        // note follows in a block of its own.
        RenderResult noted = written("A003.mov");
        noted.note = QStringLiteral("A003.mov: no burn-in, the picture size is not known");
        // The heading stays "all done!" even when every job failed. Only a count of one takes
        // "file"; zero takes "files". Reasons are inserted as they are, line breaks included, and
        // failures come before notes with a blank line between them.
        const SummaryCase cases[] = {
            { "nothing rendered", {}, "all done!\n\n0 files written" },
            { "one file", { written("A001.mov") }, "all done!\n\n1 file written" },
            { "two files", { written("A001.mov"), written("A002.mov") }, "all done!\n\n2 files written" },
            { "one failed",
                { written("A001.mov"), failed("A002.mov", "ended with exit code 1:\nConversion failed!") },
                "all done!\n\n1 file written, 1 failed:\nA002.mov: ended with exit code 1:\nConversion "
                "failed!" },
            { "all failed",
                { failed("A001.mov", "could not be started: /x/ffmpeg: No such file"),
                    failed("A002.mov", "stopped") },
                "all done!\n\n0 files written, 2 failed:\nA001.mov: could not be started: /x/ffmpeg: No such "
                "file\nA002.mov: stopped" },
            { "a note", { noted, written("A004.mov") },
                "all done!\n\n2 files written\n\nA003.mov: no burn-in, the picture size is not known" },
            { "a failure and a note", { failed("A001.mov", "stopped"), noted },
                "all done!\n\n1 file written, 1 failed:\nA001.mov: stopped\n\n"
                "A003.mov: no burn-in, the picture size is not known" },
        };
        for (const SummaryCase &c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(renderSummary(c.results), QString::fromLatin1(c.text));
        }
        // The optional folder is added straight after the count of written files. Without it, as
        // in the rows above, the sentence ends at the count.
        EXPECT_EQ(renderSummary({ written("A001.mov"), written("A002.mov") }, QStringLiteral("/Renders/Day 1")),
            QStringLiteral("all done!\n\n2 files written to /Renders/Day 1"));
    }

} // namespace
} // namespace kestrune
