// SPDX-License-Identifier: GPL-3.0-or-later
#include "theme.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace kestrune {

namespace {

    bool fail(QString *error, const QString &reason)
    {
        if (error)
            *error = reason;
        return false;
    }

    bool readColours(
        const QJsonObject &colours, QPalette::ColorGroup group, QPalette &palette, QString *error)
    {
        const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
        for (auto it = colours.begin(); it != colours.end(); ++it) {
            bool known = false;
            const int role = roles.keyToValue(it.key().toLatin1().constData(), &known);
            if (!known || role == QPalette::NColorRoles)
                return fail(error, QStringLiteral("unknown colour role \"%1\"").arg(it.key()));
            const QColor colour = QColor::fromString(it.value().toString());
            if (!colour.isValid())
                return fail(error, QStringLiteral("\"%1\" is not a colour").arg(it.value().toString()));
            palette.setColor(group, static_cast<QPalette::ColorRole>(role), colour);
        }
        return true;
    }

} // namespace

bool applyTheme(QApplication &app, const QString &themeFile, QString *error)
{
    QFile file(themeFile);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, QStringLiteral("cannot read %1: %2").arg(themeFile, file.errorString()));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.read(1 << 20), &parseError);
    if (!doc.isObject())
        return fail(
            error, QStringLiteral("%1 is not a JSON object: %2").arg(themeFile, parseError.errorString()));
    const QJsonObject theme = doc.object();

    QStyle *style = nullptr;
    const QString styleName = theme.value(QLatin1String("style")).toString();
    if (!styleName.isEmpty()) {
        style = QStyleFactory::create(styleName);
        if (!style)
            return fail(error, QStringLiteral("no widget style named \"%1\"").arg(styleName));
    }

    QPalette palette = style ? style->standardPalette() : app.palette();
    if (!readColours(theme.value(QLatin1String("palette")).toObject(), QPalette::All, palette, error)
        || !readColours(
            theme.value(QLatin1String("disabled")).toObject(), QPalette::Disabled, palette, error)) {
        delete style;
        return false;
    }

    if (style)
        QApplication::setStyle(style); // the application takes ownership
    QApplication::setPalette(palette);
    return true;
}

} // namespace kestrune
