// SPDX-License-Identifier: GPL-3.0-or-later
// Streaming HTTPS downloads against a local server on 127.0.0.1 whose self-signed certificate
// only the test trusts.
#include "https_server.h"
#include "fetch/download.h"

#include "qt_printers.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kestrune;

namespace {

// Checks download() from the outside: what ends up on disk, which progress texts and messages are
// reported, and whether the dialog is closed again. The fixture gives each test its own server,
// folder and Recorder; the test registers the replies, calls download() with callbacks into the
// Recorder, then looks at the file and the recorded calls. The success table varies size, redirect
// and Content-Length, the failure table status, digest, reachability and trust. digestMatches() is
// also tested alone on a small file.
QString sha256(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

QByteArray patterned(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes, which would make all 8192-byte blocks equal; the slowly
    // growing i / 8191 makes neighbouring blocks differ, so a lost or swapped one shows.
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 8191) & 0xff);
    return data;
}

// Records what the window would show.
struct Recorder {
    QStringList progress;
    QStringList messages;
    int shown = 0;
    int closed = 0;

    // The callbacks capture this, so the Recorder must outlive the dialog and must not be moved
    // meanwhile.
    DownloadDialog dialog()
    {
        return { [this] { ++shown; }, [this](const QString &t) { progress << t; }, [this] { ++closed; } };
    }
    std::function<void(const QString &)> warnuser()
    {
        return [this](const QString &t) { messages << t; };
    }
};

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running without a certificate or a
        // server.
        ASSERT_TRUE(testCertificate().error.isEmpty()) << testCertificate().error.toStdString();
        ASSERT_TRUE(server.isListening());
        trusted.ssl = trustingTestCertificate();
    }
    TestHttpsServer server { testCertificate() };
    QTemporaryDir dir { scratchTemplate() };
    // Trusts the server only once SetUp() has filled in ssl; the untrusted case passes a default
    // DownloadSettings instead.
    DownloadSettings trusted;
    Recorder ui;
};

struct SuccessCase {
    const char *name;
    const char *target;
    qint64 size;
    bool sendLength;
    bool redirected;
    int chunks;
    const char *firstProgress;
    const char *lastProgress;
};
void PrintTo(const SuccessCase &c, std::ostream *os)
{
    *os << c.name;
}

class DownloadSuccess : public DownloadTest, public ::testing::WithParamInterface<SuccessCase> { };

TEST_P(DownloadSuccess, WritesTheBodyWithProgressAndVerifiesIt)
{
    const SuccessCase &c = GetParam();
    const QByteArray body = patterned(c.size);
    server.serve("/build.zip", { 200, body, {}, c.sendLength });
    server.serve("/latest", { 302, "moved", "/build.zip" });
    const QString url = server.url(c.redirected ? "/latest" : "/build.zip");
    const QString target = dir.filePath(c.target);

    // The digest goes in as upper case, so the check must not depend on letter case.
    EXPECT_TRUE(download(url, sha256(body).toUpper(), target, ui.dialog(), ui.warnuser(), trusted));

    EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.join(" | ").toStdString();
    QFile written(target);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll() == body);
    EXPECT_EQ(ui.shown, 1);
    EXPECT_EQ(ui.closed, 1);
    // Fatal, because first() and last() below need a list that is not empty.
    ASSERT_EQ(ui.progress.size(), c.chunks);
    if (c.chunks > 0) {
        EXPECT_EQ(ui.progress.first(), c.firstProgress);
        EXPECT_EQ(ui.progress.last(), c.lastProgress);
    }
}

// One progress text comes per block of 8192 bytes and tells what had arrived before that block.
// 20000 bytes make 3 blocks, and the last text is 16384 / 20000 = 81.92 %, cut to 81%; so 100%
// does not appear. Without a length the text gives megabytes: 383 x 8192 bytes is 2.99 MiB, shown
// as 3.0. The tool named in the text follows the target's file name.
INSTANTIATE_TEST_SUITE_P(Tools, DownloadSuccess,
    ::testing::Values(SuccessCase { "TenMiB", "ffmpeg.zip", 10 << 20, true, false, 1280,
                          "downloading FFmpeg: 0%", "downloading FFmpeg: 99%" },
        SuccessCase { "Redirected", "ffprobe.zip", 20000, true, true, 3, "downloading FFprobe: 0%",
            "downloading FFprobe: 81%" },
        SuccessCase { "WithoutContentLength", "essentials.zip", 3 << 20, false, false, 384,
            "downloading FFmpeg / FFprobe: 0.0 MB", "downloading FFmpeg / FFprobe: 3.0 MB" },
        SuccessCase { "EmptyBody", "full.7z", 0, true, false, 0, nullptr, nullptr }),
    [](const auto &p) { return std::string(p.param.name); });

struct FailureCase {
    const char *name;
    int status;
    QByteArray body;
    bool rightDigest;
    bool listening;
    bool trusted;
    const char *message;
};
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class DownloadFailure : public DownloadTest, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(DownloadFailure, ReportsAndLeavesNoFile)
{
    const FailureCase &c = GetParam();
    server.serve("/build.zip", { c.status, c.body, {}, true });
    const QString url = c.listening ? server.url("/build.zip")
                                    : QStringLiteral("https://127.0.0.1:%1/build.zip").arg(closedPort());
    const QString target = dir.filePath("ffmpeg.zip");
    const QString digest = c.rightDigest ? sha256(c.body) : sha256("something else");

    EXPECT_FALSE(
        download(url, digest, target, ui.dialog(), ui.warnuser(), c.trusted ? trusted : DownloadSettings {}));

    EXPECT_EQ(ui.messages, QStringList { c.message });
    EXPECT_FALSE(QFile::exists(target));
    // Compares the two counts with each other, so a run that never shows the dialog passes too.
    EXPECT_EQ(ui.shown, ui.closed) << "the download dialog is left open";
}

// The body with %1 makes sure that text from the server is not taken for a placeholder when the
// message is put together.
INSTANTIATE_TEST_SUITE_P(Tools, DownloadFailure,
    ::testing::Values(FailureCase { "NotFound", 404, "no build here\n", true, true, true,
                          "Download failed: status code 404\nno build here\n" },
        FailureCase {
            "ServerError", 500, "%1 oops", true, true, true, "Download failed: status code 500\n%1 oops" },
        FailureCase { "DigestMismatch", 200, QByteArray(50000, 'x'), false, true, true,
            "Something went wrong downloading..." },
        FailureCase { "NoServer", 200, "x", true, false, true, "Something went wrong downloading..." },
        FailureCase {
            "UntrustedCertificate", 200, "x", true, true, false, "Something went wrong downloading..." }),
    [](const auto &p) { return std::string(p.param.name); });

TEST(DownloadDigest, EmptyOrPlaceholderDigestNeverMatches)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("a"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("abc");
    // Without close() the bytes could still sit in the buffer when digestMatches() opens the file
    // by name.
    f.close();
    // Spaces around the digest and its letter case must not matter.
    EXPECT_TRUE(
        digestMatches(f.fileName(), " BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD "));
    EXPECT_FALSE(digestMatches(f.fileName(), ""));
    EXPECT_FALSE(digestMatches(f.fileName(), QString(64, '0')));
    EXPECT_FALSE(digestMatches(dir.filePath("missing"), sha256("")));
}

} // namespace
