// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A literal, slow model of the LTC frame decoder for comparing File_LTC with:
// every sample gets a polarity entry, the magnitudes are sorted, bits, sync
// words and labels are kept as lists and texts. Only the arithmetic of labels
// (Timecode) is shared with the product.

#include "ltc/file_ltc.h"
#include "ltc_test_audio.h"

#include <QStringList>

namespace ltctest {

struct RefResult {
    double tcAsSeconds = -1;
    QString fps = QStringLiteral("-1");
    QString ub = QStringLiteral("-1");
    bool mismatch = false;
    kestrune::LtcBreakList breaklist;
};

// Decodes `channel` (the samples of one channel) into `r` the way getFiletc
// does; gives -1 for fewer than two polarity changes, else 0.
int referenceDecode(const Samples &channel, const kestrune::LtcSettings &settings, double secondsToAdd,
    double ss, RefResult &r);

} // namespace ltctest
