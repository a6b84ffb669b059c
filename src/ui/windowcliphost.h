#pragma once
// WindowClipHost: the main window as the host of its clip records. The window keeps one
// and forwards to its own operations; an error raised by one of them (they run from probe
// completions, inside the event loop) is shown to the user instead of escaping.

#include "media/cliphost.h"

namespace kestrune {

class Mywindow;

class WindowClipHost : public ClipHost {
public:
    explicit WindowClipHost(Mywindow &window)
        : m_window(window)
    {
    }

    Prefs &prefs() override;
    double creation_date(const QString &path) override;
    void findmatches() override;
    void displayClips(bool force = false) override;
    void displayOther(bool force = false) override;
    QObject *processOwner() override;
    void probeFailed(ClipInfo &clip, const QString &why) override;

private:
    Mywindow &m_window;
};

} // namespace kestrune
