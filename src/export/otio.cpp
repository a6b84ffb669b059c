// SPDX-License-Identifier: GPL-3.0-or-later
#include "otio.h"

#include "fcpxml.h"
#include "timecode/timecode.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

// The file is written with the schema versions that every OpenTimelineIO release from
// 0.14 on reads (Clip.1 with one "media_reference", Marker.2 with a colour name); newer
// releases upgrade them as they read. Times are RationalTime.1 values: a frame count
// (fractional where a time falls between frames) at a rate in frames per second, the
// 1000/1001 rates as the exact double of N * 1000 / 1001.

namespace kestrune {

namespace {

    using ojson = nlohmann::ordered_json;

    // Frames per second of a rate text ("29.97d" -> 30000/1001); nothing for a text that
    // is no frame rate.
    std::optional<double> framesPerSecond(const QString &rate)
    {
        if (rate.isEmpty())
            return std::nullopt;
        try {
            const Timecode t(rate);
            const int n = t.intFramerate();
            if (n <= 0 || t.msFrame())
                return std::nullopt;
            return rate.contains(QLatin1Char('.')) ? n * 1000.0 / 1001.0 : static_cast<double>(n);
        } catch (const TimecodeError &) {
            return std::nullopt;
        }
    }

    // A frame count as written: whole where the time falls on a frame (within float noise).
    double frameValue(double seconds, double rate)
    {
        const double v = seconds * rate;
        const double whole = std::round(v);
        return std::abs(v - whole) < 1e-6 ? whole : v;
    }

    ojson rationalTime(double value, double rate)
    {
        return ojson { { "OTIO_SCHEMA", "RationalTime.1" }, { "rate", rate }, { "value", value } };
    }

    ojson timeRange(const ojson &start, const ojson &duration)
    {
        return ojson { { "OTIO_SCHEMA", "TimeRange.1" }, { "duration", duration }, { "start_time", start } };
    }

    std::string utf8(const QString &s)
    {
        return s.toStdString();
    }

    bool isSoundFile(const ClipRecord &r)
    {
        return r.ext == QLatin1String(".wav");
    }

    bool hasPicture(const ClipRecord &r)
    {
        return !isSoundFile(r) && r.fps.has_value(); // a probed file without video has no rate
    }

    // What the program knows of the clip beyond its place: how it was placed, its LTC rate,
    // what its recorder says of the take. Only keys with values.
    ojson clipMetadata(const TimelineClip &c)
    {
        const Placement &p = c.placement;
        const RecorderInfo &r = c.record.recorder;
        ojson k = ojson::object();
        k["placed_by"] = utf8(placedByText(p.how));
        if (!p.from.isEmpty())
            k["placed_from"] = utf8(p.from);
        if (!p.ltcRate.isEmpty())
            k["ltc_rate"] = utf8(p.ltcRate);
        if (!r.scene.isEmpty())
            k["scene"] = utf8(r.scene);
        if (!r.take.isEmpty())
            k["take"] = utf8(r.take);
        if (!r.tape.isEmpty())
            k["tape"] = utf8(r.tape);
        if (!r.note.isEmpty())
            k["note"] = utf8(r.note);
        if (r.circled)
            k["circled"] = true;
        if (!r.trackNames.isEmpty()) {
            ojson names = ojson::array();
            for (const QString &n : r.trackNames)
                names.push_back(utf8(n));
            k["track_names"] = names;
        }
        return ojson { { "kestrune", k } };
    }

    // One clip of the timeline, laid out once and put on a video track, an audio track or both.
    struct Item {
        const TimelineClip *clip = nullptr;
        double start = 0; // seconds of the day
        double end = 0;
        double rate = 25; // the clip's own frames per second
        ojson json; // its Clip.1
    };

    // The clip's own clock: the LTC time with "LTC for file TC" (the LTC is its timecode),
    // else its own timecode where known. The media reference's available range and the
    // clip's source range are both on it, so that the source range lies within the media.
    double mediaClockStart(const TimelineClip &c, const TimelineOptions &o)
    {
        const Placement &p = c.placement;
        if (!o.ltcForTC && p.ownStart >= 0)
            return p.ownStart;
        return p.dayStart;
    }

    // The LTC breaks of a clip as markers on its own clock: a stretch without LTC as a
    // marked range, a run that does not continue the one before (a jump) as a point.
    ojson breakMarkers(const TimelineClip &c, double clockStart, double rate)
    {
        ojson markers = ojson::array();
        const LtcBreakList &list = c.record.breaklist;
        for (size_t i = 0; i < list.size(); ++i) {
            const LtcBreakEntry &e = list[i];
            const bool gap = e.isGap();
            if (!gap && i == 0)
                continue; // the clip's first run is where its LTC starts, no break
            const double from = e.startPos.value;
            const double length = gap ? std::max(0.0, e.endPos.value - from) : 0.0;
            if (!std::isfinite(from) || !std::isfinite(length))
                continue;
            ojson k = ojson::object();
            k["ltc_break"] = gap ? "no LTC" : "LTC jump";
            if (!gap)
                k["ltc_rate"] = utf8(e.fps);
            markers.push_back(ojson {
                { "OTIO_SCHEMA", "Marker.2" },
                { "metadata", ojson { { "kestrune", k } } },
                { "name", utf8(e.tc) },
                { "color", gap ? "RED" : "ORANGE" },
                { "marked_range",
                    timeRange(rationalTime(frameValue(clockStart + from, rate), rate),
                        rationalTime(frameValue(length, rate), rate)) },
            });
        }
        return markers;
    }

    ojson clipJson(const TimelineClip &c, const TimelineOptions &o, double rate)
    {
        const Placement &p = c.placement;
        const double clock = mediaClockStart(c, o);
        const ojson range = timeRange(
            rationalTime(frameValue(clock, rate), rate), rationalTime(frameValue(p.length, rate), rate));
        const std::optional<QString> uri = fileUri(c.record.fullpath);
        return ojson {
            { "OTIO_SCHEMA", "Clip.1" },
            { "metadata", clipMetadata(c) },
            { "name", utf8(timelineClipName(c, o)) },
            { "source_range", range },
            { "effects", ojson::array() },
            { "markers", ojson::array() },
            { "enabled", true },
            { "media_reference",
                ojson {
                    { "OTIO_SCHEMA", "ExternalReference.1" },
                    { "metadata", ojson::object() },
                    { "name", utf8(c.record.fn) },
                    { "available_range", range },
                    { "target_url", utf8(uri.value_or(c.record.fullpath)) },
                } },
        };
    }

    struct TrackFill {
        std::vector<const Item *> items;
        double end = 0;
    };

    // Each item to the first track where it does not overlap the one before, in time order
    // (list order among equal starts), as the FCP7 sequence lays its tracks.
    std::vector<TrackFill> layTracks(std::vector<const Item *> items)
    {
        std::stable_sort(
            items.begin(), items.end(), [](const Item *a, const Item *b) { return a->start < b->start; });
        std::vector<TrackFill> tracks;
        for (const Item *it : items) {
            auto t = std::find_if(
                tracks.begin(), tracks.end(), [&](const TrackFill &f) { return f.end <= it->start; });
            if (t == tracks.end()) {
                tracks.emplace_back();
                t = std::prev(tracks.end());
            }
            t->items.push_back(it);
            t->end = it->end;
        }
        return tracks;
    }

    ojson itemBase(const char *schema, const std::string &name)
    {
        return ojson { { "OTIO_SCHEMA", schema }, { "metadata", ojson::object() }, { "name", name } };
    }

    // A track of `kind` ("Video" or "Audio"): its items with a gap (at the project rate) before each that
    // fills the time since the previous item ended. Positions are counted from what a reader adds up: the
    // timeline's start plus the durations written before.
    ojson trackJson(const TrackFill &fill, const char *kind, const std::string &name, double timelineStart,
        double projectRate, const TimelineOptions &o)
    {
        ojson children = ojson::array();
        double cursor = timelineStart; // seconds of the day where the next item would start
        for (const Item *it : fill.items) {
            const double gapValue = std::max(0.0, frameValue(it->start - cursor, projectRate));
            if (gapValue > 0) {
                ojson gap = itemBase("Gap.1", std::string());
                gap["source_range"]
                    = timeRange(rationalTime(0, projectRate), rationalTime(gapValue, projectRate));
                gap["effects"] = ojson::array();
                gap["markers"] = ojson::array();
                gap["enabled"] = true;
                children.push_back(gap);
                cursor += gapValue / projectRate;
            }
            ojson clip = it->json;
            // the break markers go with the clip's picture, or with its sound when it has none
            if (std::string(kind) == "Video" || !hasPicture(it->clip->record))
                clip["markers"] = breakMarkers(*it->clip, mediaClockStart(*it->clip, o), it->rate);
            const ojson &d = clip["source_range"]["duration"];
            cursor += d["value"].get<double>() / d["rate"].get<double>();
            children.push_back(std::move(clip));
        }
        ojson t = itemBase("Track.1", name);
        t["source_range"] = nullptr;
        t["effects"] = ojson::array();
        t["markers"] = ojson::array();
        t["enabled"] = true;
        t["kind"] = kind;
        t["children"] = std::move(children);
        return t;
    }

} // namespace

OtioDocument makeOtio(const TimelineSnapshot &snapshot, const QString &name)
{
    const TimelineOptions &o = snapshot.options;
    const std::optional<double> projectRate = framesPerSecond(o.colorsystem);
    if (!projectRate)
        return { QStringLiteral("The project frame rate \"%1\" is not a frame rate.").arg(o.colorsystem),
            {} };

    // Every clip that has a place on the day's clock, LTC clips first, each list in order.
    std::vector<Item> items;
    for (const auto *list : { &snapshot.ltcClips, &snapshot.slaves })
        for (const TimelineClip &c : *list) {
            const Placement &p = c.placement;
            if (p.how == PlacedBy::None || !(p.dayStart >= 0) || !std::isfinite(p.length) || p.length < 0)
                continue;
            Item it;
            it.clip = &c;
            it.start = p.dayStart;
            it.end = p.dayEnd();
            it.rate = framesPerSecond(p.rate).value_or(*projectRate);
            it.json = clipJson(c, o, it.rate);
            items.push_back(std::move(it));
        }

    double earliest = 0;
    if (!items.empty())
        earliest = std::min_element(items.begin(), items.end(), [](const Item &a, const Item &b) {
            return a.start < b.start;
        })->start;
    const double startValue = frameValue(earliest, *projectRate);
    const double timelineStart = startValue / *projectRate;

    std::vector<const Item *> pictures;
    std::vector<const Item *> sounds;
    for (const Item &it : items) {
        if (hasPicture(it.clip->record))
            pictures.push_back(&it);
        if (isSoundFile(it.clip->record) || it.clip->record.numchan > 0)
            sounds.push_back(&it);
    }

    ojson stackChildren = ojson::array();
    int v = 0;
    for (const TrackFill &t : layTracks(pictures))
        stackChildren.push_back(
            trackJson(t, "Video", "V" + std::to_string(++v), timelineStart, *projectRate, o));
    int a = 0;
    for (const TrackFill &t : layTracks(sounds))
        stackChildren.push_back(
            trackJson(t, "Audio", "A" + std::to_string(++a), timelineStart, *projectRate, o));

    ojson stack = itemBase("Stack.1", "tracks");
    stack["source_range"] = nullptr;
    stack["effects"] = ojson::array();
    stack["markers"] = ojson::array();
    stack["enabled"] = true;
    stack["children"] = std::move(stackChildren);

    ojson timeline = itemBase("Timeline.1", utf8(name));
    timeline["metadata"] = ojson { { "kestrune", ojson { { "project_rate", utf8(o.colorsystem) } } } };
    timeline["global_start_time"] = rationalTime(startValue, *projectRate);
    timeline["tracks"] = std::move(stack);

    const std::string text = timeline.dump(4, ' ', false, ojson::error_handler_t::replace) + "\n";
    return { {}, QByteArray::fromStdString(text) };
}

} // namespace kestrune
