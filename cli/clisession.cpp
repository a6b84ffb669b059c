// SPDX-License-Identifier: GPL-3.0-or-later
#include "clisession.h"

#include "cliargs.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace kestrune::cli {

namespace {

    // True as well when both lists are empty, so a session without clips has nothing to wait for.
    bool allRead(const Session &s)
    {
        for (const ClipList *list : { &s.todolist, &s.otherlist })
            for (const auto &clip : *list)
                if (!clip->processed)
                    return false;
        return true;
    }

} // namespace

// The initializer uses scratch.path(), so `scratch` must stay declared before `prefs` in the
// class: members are built in declaration order.
CliSession::CliSession(const QString &prefsFile)
    : prefs(prefsFile.isEmpty() ? Prefs(QString::fromLatin1(kProgramVersion), scratch.path())
                                : Prefs::readOnly(prefsFile, scratch.path()))
{
    if (prefsFile.isEmpty())
        prefs.data = prefs.defaults();
    // Made last, when the preferences already hold their values.
    session = std::make_unique<Session>(prefs);
}

CliSession::~CliSession()
{
    session.reset(); // the records and their processes go before the preferences
}

void CliSession::waitForProbes()
{
    session->scheduleProbes();
    // Checked before the loop starts: with nothing left to read, no table change may come to end
    // it.
    if (allRead(*session) || stopped())
        return;
    QEventLoop loop;
    auto check = [&] {
        if (allRead(*session))
            loop.quit();
    };
    // `loop` is the context object, so these connections end with it and the lambda's references
    // to locals cannot outlive this call. Either table's change checks both lists.
    QObject::connect(session.get(), &Session::ltcTableChanged, &loop, check);
    QObject::connect(session.get(), &Session::slaveTableChanged, &loop, check);
    if (stopSignals)
        QObject::connect(stopSignals, &StopSignals::stopRequested, &loop, &QEventLoop::quit);
    loop.exec();
}

bool CliSession::scanAndWait()
{
    // quit() has no effect on a loop that is not running yet. If the end is reported from inside
    // scanLtc() or stopScan(), this flag keeps exec() from waiting for a signal already spent.
    bool finished = false;
    QEventLoop loop;
    QObject::connect(session.get(), &Session::scanFinished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    if (stopSignals) {
        QObject::connect(stopSignals, &StopSignals::stopRequested, &loop, [this] { session->stopScan(); });
        // a signal that came while a clip was decoded: no further clip is taken on
        QObject::connect(session.get(), &Session::scanProgress, &loop, [this] {
            if (stopped())
                session->stopScan();
        });
    }
    if (!session->scanLtc())
        return false;
    if (stopped())
        session->stopScan(); // a stop that came before the scan began
    if (!finished)
        loop.exec();
    // Objects released with deleteLater() are normally destroyed on a return to an event loop, and
    // a console command may not enter another one; sending the events here destroys them before
    // the caller goes on.
    if (stopped()) {
        // the stopped extractions go now (an FFmpeg run is ended and waited for), not at exit
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

bool CliSession::placeBySoundAndWait(const std::function<void(int, int)> &progress)
{
    // Same guard as in scanAndWait(), for an end reported before exec().
    bool finished = false;
    QEventLoop loop;
    QObject::connect(session.get(), &Session::soundPlacementFinished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    // An empty std::function throws when called, so it is not connected.
    if (progress)
        QObject::connect(session.get(), &Session::soundProgress, &loop, progress);
    if (stopSignals)
        QObject::connect(stopSignals, &StopSignals::stopRequested, &loop, [this] { session->stopPlacingBySound(); });
    if (!session->placeBySound())
        return false;
    // Catches a stop that came before the connection above existed.
    if (stopped())
        session->stopPlacingBySound();
    if (!finished)
        loop.exec();
    return true;
}

void addExtractWithOption(CommandArgs &cl)
{
    cl.addOption(QStringLiteral("extract-with"), QStringLiteral("HOW"),
        QStringLiteral("How clips are read: \"libraries\" (inside the program, with FFmpeg's "
                       "libraries; the default) or \"ffmpeg\" (the ffprobe and FFmpeg programs of the "
                       "preferences, which may read formats the libraries do not)."));
}

std::optional<QString> extractWithOption(const CommandArgs &cl)
{
    return cl.oneOf(
        QStringLiteral("extract-with"), { QLatin1String(kExtractWithLibraries), QLatin1String(kExtractWithFFmpeg) });
}

} // namespace kestrune::cli
