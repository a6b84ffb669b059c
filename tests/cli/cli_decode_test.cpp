// SPDX-License-Identifier: GPL-3.0-or-later
// kestrune-cli decode, run as a user would run it.
#include "ltc/ltcscan.h"

#include "clirun.h"
#include "ltc_test_audio.h"
#include "mediabytes.h"
#include "qt_printers.h"
#include "testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace ltctest;
using kestrune::test::pcm16;
using kestrune::test::wavBytes;
using kestrune::test::writeFile;

namespace {

using kestrune::test::CliRun;

// Puts the subcommand in front, so the tests list only what follows it; an empty list runs a bare
// `decode`.
CliRun decode(const QStringList &args)
{
    return kestrune::test::runCli(QStringList { "decode" } + args);
}

// Writes four WAV files anew for each test. The timecodes, tracks and seconds expected below
// follow from the lengths and labels chosen here, so the two have to change together.
class CliDecode : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // channel 0: noise; channel 1: 10:00:00:00 at 25 fps starting one
        // second (+4 samples) into the file, user bits 87654321
        std::vector<RawFrame> frames;
        for (int i = 0; i < 50; ++i)
            frames.push_back(RawFrame::fromLabel(addFrames({ 10, 0, 0, 0 }, i, 25), 0x87654321));
        // 48004 samples before 10:00:00:00 put the file's start at about 35998.9999 s, yet the
        // first test expects 35999.0: an offset far below one frame must not show in the result.
        Samples ltc = silence(48004);
        // 24 samples a bit times the 80 bits of an LTC frame is 1920 samples, which is 48000 / 25.
        append(ltc, biphaseFrames(frames, { 24, 12000 }));
        // As long as the code, so that both channels have a sample for every frame of the
        // interleaved file.
        Samples noise = silence(ltc.size());
        addNoise(noise, 3000, 1);
        twoChannels = dir.filePath("two channels.wav");
        writeWav(twoChannels, interleave({ noise, ltc }), 2);

        silent = dir.filePath("silent.wav");
        writeWav(silent, silence(48000), 1);

        // 30 fps code: 1600 samples a frame
        std::vector<RawFrame> thirty;
        for (int i = 0; i < 20; ++i)
            thirty.push_back(RawFrame::fromLabel(addFrames({ 1, 0, 0, 0 }, i, 30)));
        fps30 = dir.filePath("thirty.wav");
        writeWav(fps30, biphaseFrames(thirty, { 20, 12000 }), 1);

        // 25 fps code with a 2-second dropout, 10 s long
        std::vector<RawFrame> run;
        for (int i = 0; i < 250; ++i)
            run.push_back(RawFrame::fromLabel(addFrames({ 20, 0, 0, 0 }, i, 25)));
        Samples drop = biphaseFrames(run, { 24, 12000 });
        // Fixes the length at exactly 10 s, which the last run's `endSeconds` is checked against.
        drop.resize(480000, 0);
        // Mutes samples 192000 to 288000. The labels keep counting underneath, so the code comes
        // back at 20:00:06:00 and not where it broke off.
        std::fill(drop.begin() + 4 * 48000, drop.begin() + 6 * 48000, 0);
        dropout = dir.filePath("dropout.wav");
        writeWav(dropout, drop, 1);
    }

    QTemporaryDir dir;
    QString twoChannels, silent, fps30, dropout;
};

TEST_F(CliDecode, FindsTheChannelInScanOrder)
{
    // Compared as text, so the order of the keys, the ".0" and the final newline are part of what
    // is checked. The timecode is that of the file's first sample, one second before the first
    // label.
    const char *expected
        = R"({"tcAsSeconds":35999.0,"tc":"09:59:59:00","fps":"25","ub":"87654321","track":1,)"
          R"("fpsMismatch":false,"breaks":[]})"
          "\n";
    // The channel is only where the search begins: the result is the same without the option, with
    // the right channel, and with channel 7, which a two-channel file does not have.
    for (const QStringList &args : { QStringList { twoChannels },
             QStringList { "--channel", "1", twoChannels }, QStringList { "--channel", "7", twoChannels } }) {
        const CliRun r = decode(args);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.text(), expected) << args.join(' ').toStdString();
    }
}

TEST_F(CliDecode, RatePreferenceAndMismatch)
{
    // A rate other than the expected one is reported in `fpsMismatch` but is no failure, so the
    // status stays 0.
    CliRun r = decode({ fps30 });
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    nlohmann::json j = r.out;
    EXPECT_EQ(j["fps"], "30");
    EXPECT_EQ(j["fpsMismatch"], true);
    EXPECT_EQ(j["tc"], "01:00:00:00");

    // `--rate` takes a drop-frame value such as 29.97d; `--ltc-fps` refuses the same value, as the
    // last test checks.
    r = decode({ "--ltc-fps", "30", "--rate", "29.97d", fps30 });
    j = r.out;
    EXPECT_EQ(j["fpsMismatch"], false);
}

TEST_F(CliDecode, ExpectBreaksReportsRunGapRun)
{
    const CliRun r = decode({ "--expect-breaks", dropout });
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const nlohmann::json &j = r.out;
    const nlohmann::json &b = j["breaks"];
    ASSERT_EQ(b.size(), 3u) << r.text().toStdString();
    EXPECT_EQ(b[0]["startTc"], "20:00:00:00");
    // The dumped text tells an integer 0 from 0.0, which a comparison of numbers would treat as
    // equal.
    EXPECT_EQ(b[0]["startSeconds"].dump(), "0");
    EXPECT_EQ(b[1]["startTc"], "-- NO LTC !");
    EXPECT_EQ(b[1]["fps"], -1);
    // the first frame after the mute is only read when the code resumes with a
    // polarity change, else the run starts one frame later
    EXPECT_TRUE(b[2]["startTc"] == "20:00:06:00" || b[2]["startTc"] == "20:00:06:01") << b[2]["startTc"];
    EXPECT_EQ(b[2]["endSeconds"], 10.0);
    EXPECT_EQ(j["tc"], "20:00:00:00");
    EXPECT_EQ(QDir(dir.path()).entryList({ "*.json", "*.xml" }, QDir::Files), QStringList())
        << "no report files from the CLI";
}

// LTC that starts just after midnight with a lead of silence: the file's first sample
// lies on the previous day. decode and the scan share one channel search, so they
// agree, and both wrap the start into the day.
TEST_F(CliDecode, AgreesWithTheScanAcrossMidnight)
{
    // The first label, frame 10, is 0.4 s after midnight. Both leads are longer, so the file
    // starts the day before: 86400 - 0.5 + 0.4 = 86399.9 s, and 86398.4 s for the lead of 2 s.
    for (const double lead : { 0.5, 2.0 }) {
        SCOPED_TRACE(lead);
        LibltcSpec spec;
        spec.start = { 0, 0, 0, 10 };
        spec.frames = 75;
        Samples mono = silence(static_cast<size_t>(lead * 48000));
        append(mono, encodeLtc(spec).samples);
        const QString path = dir.filePath(QStringLiteral("midnight %1.wav").arg(lead));
        writeWav(path, interleave({ silence(mono.size()), mono }), 2);

        const CliRun r = decode({ path });
        ASSERT_EQ(r.status, 0) << r.err.toStdString() << r.text().toStdString();
        const nlohmann::json &j = r.out;

        kestrune::LtcDecodeInput in;
        in.numchan = 2;
        QStringList files { path };
        const kestrune::LtcScanResult scan = kestrune::decodeLtcScan(files, in).result;
        // The two results come from the same search and must agree to the last few bits, while the
        // calculated start below is allowed a millisecond.
        EXPECT_DOUBLE_EQ(j["tcAsSeconds"].get<double>(), scan.tcAsSeconds);
        EXPECT_NEAR(j["tcAsSeconds"].get<double>(), 86400 - lead + 0.4, 0.001);
        EXPECT_EQ(j["track"], 1);
    }
}

// Finding no LTC still prints the complete object, with null or -1 for what is unknown and an
// empty `breaks` even when breaks were asked for. Status 1 sets this apart from the errors of the
// next test, which print no JSON.
TEST_F(CliDecode, NoLtcExitsWithOne)
{
    const CliRun r = decode({ "--expect-breaks", silent });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text(),
        QStringLiteral(R"({"tcAsSeconds":-1,"tc":null,"fps":-1,"ub":-1,"track":-1,)"
                       R"("fpsMismatch":false,"breaks":[]})"
                       "\n"));
}

TEST_F(CliDecode, UnreadableFilesAndBadOptionsExitWithTwo)
{
    const QString text = dir.filePath("notes.wav");
    ASSERT_TRUE(writeFile(text, "these are not samples, just some words in a file"));
    const QString wide = dir.filePath("wide.wav");
    QByteArray bytes = wavBytes({ .data = pcm16(silence(4800)) });
    // The field is little-endian and its high byte is 0, so changing the low byte alone makes it
    // read 24. The rest of the file stays a normal WAV.
    bytes[34] = 24; // bits per sample
    ASSERT_TRUE(writeFile(wide, bytes));
    const QString slow = dir.filePath("slow.wav");
    // Well formed apart from its rate, so the message has to be about the 48000 that is required.
    ASSERT_TRUE(writeFile(slow, wavBytes({ .sampleRate = 44100, .data = pcm16(silence(4410)) })));

    struct Case {
        QStringList args;
        const char *inMessage;
    };
    // The option cases use `silent`, which can be read and would end with status 1, so a status of
    // 2 has to come from the option. Each message must name the file, option or limit at fault.
    const Case cases[] = {
        { { text }, "notes.wav" },
        { { dir.filePath("missing.wav") }, "missing.wav" },
        { { wide }, "16-bit" },
        { { slow }, "48000" },
        { { "--channel", "x", silent }, "--channel" },
        { { "--channel", "-1", silent }, "--channel" },
        { { "--channel" }, "--channel" },
        { { "--ltc-fps", "26", silent }, "--ltc-fps" },
        { { "--ltc-fps", "29.97d", silent }, "--ltc-fps" },
        { { "--rate", "31", silent }, "--rate" },
        { { "--bogus", silent }, "--bogus" },
        { {}, "no WAV file" },
        { { silent, silent }, "one WAV file" },
    };
    for (const Case &c : cases) {
        const CliRun r = decode(c.args);
        EXPECT_EQ(r.status, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.inMessage))) << r.err.toStdString();
        EXPECT_TRUE(r.stdoutBytes.isEmpty());
    }
}

} // namespace
