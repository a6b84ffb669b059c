// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Window positions as the preferences keep them: [x, y, width, height], x and y being
// the position of the window frame on the screen, width and height its client size.

#include "prefs/prefs.h"

#include <QRect>
#include <QWidget>

namespace kestrune {

// The rectangle stored under key, or fallback when the entry is missing or is not a
// list of four numbers.
inline QRect storedRect(const Prefs &prefs, const char *key, const QRect &fallback)
{
    const auto it = prefs.data.find(key);
    if (it == prefs.data.end() || !it->is_array() || it->size() != 4)
        return fallback;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        const json &n = (*it)[static_cast<size_t>(i)];
        if (!n.is_number())
            return fallback;
        v[i] = static_cast<int>(n.get<double>());
    }
    return QRect(v[0], v[1], v[2], v[3]);
}

inline void storeRect(Prefs &prefs, const char *key, const QWidget &window)
{
    prefs.set(key, json::array({ window.x(), window.y(), window.width(), window.height() }));
}

} // namespace kestrune
