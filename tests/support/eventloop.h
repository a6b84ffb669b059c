// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waiting in a test for something the event loop brings about, instead of sleeping.

#include <QCoreApplication>
#include <QElapsedTimer>

namespace kestrune::test {

// Runs the event loop until `done` holds; false when it did not within `guardMs` (a guard
// against a hang, not a measure).
template <typename Done>
bool runUntil(Done done, int guardMs = 120000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < guardMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

} // namespace kestrune::test
