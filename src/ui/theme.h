// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Application themes: a JSON file naming a widget style and the colours of the
// application palette, e.g. resources/themes/dark.json:
//
//   { "style": "Fusion",
//     "palette": { "Window": "#353535", "WindowText": "#dcdcdc", ... },
//     "disabled": { "Text": "#7a7a7a", ... } }
//
// "palette" sets a colour role for every colour group, "disabled" then overrides
// roles of the disabled group. Role names are those of QPalette::ColorRole, colours
// anything QColor reads ("#rrggbb", "#aarrggbb", SVG colour names).

#include <QString>

class QApplication;

namespace kestrune {

// Reads the theme file and applies it to the application. Nothing is applied when the
// file cannot be read, is not a JSON object, or names an unknown style, colour role or
// colour; false and a reason in *error then.
bool applyTheme(QApplication &app, const QString &themeFile, QString *error = nullptr);

} // namespace kestrune
