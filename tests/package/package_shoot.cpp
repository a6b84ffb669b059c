// SPDX-License-Identifier: GPL-3.0-or-later
// The shoot the package install test syncs inside a fresh Debian root, and the check of
// what kestrune-cli printed there.
//
//   package_shoot make DIR        DIR/A: three camera clips with LTC, DIR/B: two recorder files
//   package_shoot check JSON ROOT  JSON: the output of `kestrune-cli sync --ltc ROOT/A --slaves ROOT/B
//                                 --xml ROOT/out/day.xml` with the shoot at ROOT (a path inside the
//                                 Debian root)
//
// Exit status 0 when all went well; what failed goes to standard error.

#include "scanclips.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

using json = nlohmann::json;

// Camera k (0, 1, 2): A00k.mov, 3 s at 25 fps, its own clock at 01:0k:00:00 and LTC at
// 10:0k:00:00 on the first of its two channels.
constexpr int kCameras = 3;
QString cameraName(int k) { return QStringLiteral("A%1.mov").arg(k + 1, 3, 10, QLatin1Char('0')); }

// Recorder r: a 2 s mono WAV whose time reference puts it one second into camera
// kSlaveCamera[r] on the LTC clock.
constexpr int kSlaveCamera[] = { 0, 2 };
QString slaveName(int r) { return QStringLiteral("S%1.wav").arg(r + 1, 3, 10, QLatin1Char('0')); }

QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

int make(const QString &root)
{
    const QDir dir(root);
    if (!dir.mkpath(QStringLiteral("A")) || !dir.mkpath(QStringLiteral("B"))) {
        std::fprintf(stderr, "cannot make the folders in %s\n", qPrintable(root));
        return 1;
    }
    for (int k = 0; k < kCameras; ++k) {
        const QString made = scantest::makeCameraClip(dir.filePath(QStringLiteral("A/") + cameraName(k)),
            { scantest::ltcOn(2, 0, scantest::ltcAt(10, k, 0, 0)) }, 3, QStringLiteral("01:%1:00:00").arg(two(k)));
        if (!made.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(made));
            return 1;
        }
    }
    for (int r = 0; r < int(std::size(kSlaveCamera)); ++r) {
        const quint64 secondsOfDay = 10 * 3600 + 60 * kSlaveCamera[r] + 1;
        scantest::writeWav(dir.filePath(QStringLiteral("B/") + slaveName(r)), { scantest::ChannelContent {} }, 2,
            secondsOfDay * 48000);
    }
    return 0;
}

class Checker {
public:
    int failures = 0;

    template <typename T>
    void expect(const json &object, const char *key, const T &want, const QString &what)
    {
        if (!object.is_object() || !object.contains(key)) {
            fail(QStringLiteral("%1: no \"%2\"").arg(what, QLatin1String(key)));
            return;
        }
        if (object[key] != json(want))
            fail(QStringLiteral("%1: \"%2\" is %3, expected %4")
                     .arg(what, QLatin1String(key), QString::fromStdString(object[key].dump()),
                         QString::fromStdString(json(want).dump())));
    }
    void fail(const QString &why)
    {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        ++failures;
    }
};

// The entry of `list` whose "file" is `file`, or null.
const json *entryFor(const json &list, const std::string &file)
{
    if (!list.is_array())
        return nullptr;
    for (const json &e : list)
        if (e.is_object() && e.value("file", std::string()) == file)
            return &e;
    return nullptr;
}

int check(const QString &jsonPath, const QString &root)
{
    QFile f(jsonPath);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(jsonPath));
        return 1;
    }
    const json out = json::parse(f.readAll().toStdString(), nullptr, false);
    if (out.is_discarded() || !out.is_object()) {
        std::fprintf(stderr, "%s is not a JSON object\n", qPrintable(jsonPath));
        return 1;
    }
    Checker c;
    const json &cameras = out["ltcClips"];
    if (!cameras.is_array() || cameras.size() != kCameras)
        c.fail(QStringLiteral("expected %1 LTC clips, got %2").arg(kCameras).arg(QString::fromStdString(cameras.dump())));
    for (int k = 0; k < kCameras; ++k) {
        const std::string file = (root + QStringLiteral("/A/") + cameraName(k)).toStdString();
        const json *cam = entryFor(cameras, file);
        if (!cam) {
            c.fail(QStringLiteral("no LTC clip %1").arg(QString::fromStdString(file)));
            continue;
        }
        const QString what = cameraName(k);
        c.expect(*cam, "tc", QStringLiteral("01:%1:00:00").arg(two(k)).toStdString(), what);
        c.expect(*cam, "ltc", QStringLiteral("10:%1:00:00").arg(two(k)).toStdString(), what);
        c.expect(*cam, "ltcfps", "25", what);
        c.expect(*cam, "status", "LTC found", what);
    }
    const json &slaves = out["slaves"];
    if (!slaves.is_array() || slaves.size() != std::size(kSlaveCamera))
        c.fail(QStringLiteral("expected %1 slaves, got %2")
                   .arg(std::size(kSlaveCamera))
                   .arg(QString::fromStdString(slaves.dump())));
    for (int r = 0; r < int(std::size(kSlaveCamera)); ++r) {
        const std::string file = (root + QStringLiteral("/B/") + slaveName(r)).toStdString();
        const json *slave = entryFor(slaves, file);
        if (!slave) {
            c.fail(QStringLiteral("no slave %1").arg(QString::fromStdString(file)));
            continue;
        }
        const int k = kSlaveCamera[r];
        const QString what = slaveName(r);
        // matched on LTC time, the recording starts one second into its camera clip, on the camera's clock
        c.expect(*slave, "status", (QStringLiteral("matched to ") + cameraName(k)).toStdString(), what);
        c.expect(*slave, "newTc", QStringLiteral("01:%1:01:00").arg(two(k)).toStdString(), what);
        c.expect(*slave, "guessed", false, what);
    }
    // per LTC clip its index and those of the slaves matched to it
    c.expect(out, "matchlist", json::parse("[[0, 0], [1], [2, 1]]"), QStringLiteral("the sync"));
    c.expect(out, "xml", (root + QStringLiteral("/out/day.xml")).toStdString(), QStringLiteral("the sync"));
    c.expect(out, "fcpxml", (root + QStringLiteral("/out/day.fcpxml")).toStdString(), QStringLiteral("the sync"));
    return c.failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("make"))
        return make(args[1]);
    if (args.size() == 3 && args[0] == QLatin1String("check"))
        return check(args[1], args[2]);
    std::fprintf(stderr, "usage: package_shoot make DIR | package_shoot check JSON ROOT\n");
    return 2;
}
