// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a sound recorder logged for a take, added to a clip's JSON object: "scene",
// "take", "tape", "note", "circled" and "trackNames", each only where the recorder gave it;
// and when the clip was recorded: "recordedAt" (ISO 8601 with its offset, null when
// unknown), "recordedFrom" ("file", "fileSystem" or "none") and "ltcDate" (the date its
// LTC user bits carry, "yyyy-MM-dd", null without).

#include "media/clipinfo.h"

#include <nlohmann/json.hpp>

namespace kestrune::cli {

inline void addRecorderJson(nlohmann::ordered_json &o, const RecorderInfo &r)
{
    const auto text = [&o](const char *key, const QString &value) {
        if (!value.isEmpty())
            o[key] = value.toStdString();
    };
    text("scene", r.scene);
    text("take", r.take);
    text("tape", r.tape);
    text("note", r.note);
    if (r.circled)
        o["circled"] = true;
    if (!r.trackNames.isEmpty()) {
        nlohmann::ordered_json names = nlohmann::ordered_json::array();
        for (const QString &n : r.trackNames)
            names.push_back(n.toStdString());
        o["trackNames"] = std::move(names);
    }
}

inline void addRecordedJson(nlohmann::ordered_json &o, const ClipRecord &c)
{
    o["recordedAt"] = c.recordedAt.isValid()
        ? nlohmann::ordered_json(c.recordedAt.toString(Qt::ISODate).toStdString())
        : nlohmann::ordered_json();
    const char *from = "none";
    if (c.recordedFrom == DateSource::File)
        from = "file";
    else if (c.recordedFrom == DateSource::FileSystem)
        from = "fileSystem";
    o["recordedFrom"] = from;
    o["ltcDate"] = c.ltcDate ? nlohmann::ordered_json(c.ltcDate->toString(Qt::ISODate).toStdString())
                             : nlohmann::ordered_json();
}

} // namespace kestrune::cli
