// The device's own source in iTunes and the ids of its tracks there, for the preview.
#include <QHash>

#include "core/Services.h"
#include "core/CIDictionary.h"
#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/Logger.h"
#include "core/Stopwatch.h"
#include "core/TextCI.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "model/MatchKey.h"

namespace {

// This text must equal pDelim in the script of getDevicesSource. If only one of them changes,
// split finds no separator and the whole record lands in the id field.
const QString kFieldSeparator = QStringLiteral("**#--#**");
// The counterpart of iDelim in the script, with the line feed on both sides included.
const QString kListSeparator = QStringLiteral("\n**********\n");

// Twelve significant digits without trailing zeros, so 16.0 gives "16". Both sides of the capacity
// comparison go through here, which lets them be compared as text.
QString capacityText(double nominal) { return QString::number(nominal, 'g', 12); }

}  // namespace

// The handler answers one record per iPod source with five fields in fixed order: id, name,
// capacity, count of playlists, count of file tracks. iTunesDevice_find reads them by position.
// Capacity goes from bytes to thousandths of a GB: 15930400000 is rounded to 15930 and sent as
// 15.93.
QStringList ITunesBridge::getDevicesSource() {
    // The delimiters are emptied at the start because joining a record "as text" would otherwise
    // put them between its parts, and an earlier run of the kept script may have left iDelim set.
    return {QStringLiteral("property pDelim : {\"**#--#**\"}  "),
            QStringLiteral("property iDelim : {((ASCII character 10) & \"**********\" & (ASCII character 10) as text)}"),
            QStringLiteral("on GetDevices(unused)"),
            QStringLiteral("set my text item delimiters to {\"\"}  "),
            QStringLiteral("tell application \"iTunes\""),
            QStringLiteral("    set iPodL to every source whose kind is iPod"),
            QStringLiteral("    set retL to {}"),
            QStringLiteral("    if (count iPodL) > 0 then"),
            QStringLiteral("        repeat with i from 1 to (count iPodL)"),
            QStringLiteral("            tell (item i of iPodL)"),
            QStringLiteral("                set userPlaylistCount to (count (user playlists whose special kind = none))"),
            QStringLiteral("                set retL's end to (id & pDelim & name & pDelim & ((round (capacity / 1000 / "
                           "1000)) / 1000) & pDelim & (userPlaylistCount) & pDelim & (count file tracks) as text)"),
            QStringLiteral("            end tell"),
            QStringLiteral("        end repeat"),
            QStringLiteral("        if (count retL) = 1 then return retL as text"),
            QStringLiteral("        set my text item delimiters to iDelim"),
            QStringLiteral("        return retL as text"),
            QStringLiteral("    else"),
            QStringLiteral("        return \"no device found\"  "),
            QStringLiteral("    end if"),
            QStringLiteral("end tell"),
            QStringLiteral("end GetDevices")};
}

// Asks iTunes for its iPod sources up to five times and stores the id of the one that fits the
// device. DeviceTrackIDs_get reads its tracks through that id, so this has to succeed first.
bool ITunesBridge::iTunesDevice_find(const std::shared_ptr<MediaDevice>& device) {
    if (!device) return false;
    constexpr int kTries = 5;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        QString name, capacity, playlistCount, itemCount;
        {
            // Held only while the values are copied, so the model is not locked during the script
            // run or the pause. Each try copies them again and so compares with the current
            // counts.
            std::lock_guard<std::recursive_mutex> lock(device->ModelLock);
            name = device->DeviceName();
            capacity = capacityText(NominalCapacity_get(device->CapacityGB, device.get()));
            playlistCount = QString::number(device->PlaylistsCount());
            itemCount = QString::number(device->MediaItemsCount());
        }

        HandlerCall call;
        // The slot keeps the compiled script, so later tries and later calls only run it.
        call.slot = &getDevicesSlot_;
        call.tag = QStringLiteral("UniqueDev");
        call.sourceLines = [this] { return previewLines(getDevicesSource()); };
        call.handler = QStringLiteral("GetDevices");
        // GetDevices declares one parameter that it does not use, so one empty text is passed.
        call.params = {QString()};
        call.runError = HandlerCall::RunError::Report;
        call.runErrorText = QStringLiteral("getiTunesDevices");
        const HandlerOutcome out = runHandler(call);
        // runHandler has already logged the compile error, and another try would only run the
        // script that failed to compile. A run error, in contrast, goes on to the pause and the
        // next try.
        if (out.stage == HandlerOutcome::Stage::CompileFailed) return false;

        bool found = false;
        QString sourceId;
        if (out.ok() && out.result == QStringLiteral("no device found")) {
            if (attempt == kTries)
                Logger::lg(QStringLiteral("After 5 seconds, no device was found in iTunes(1)"),
                           QStringLiteral("sendErrMsg"));
        } else if (out.ok()) {
            struct Source {
                QStringList fields;
                QString capacity;
            };
            std::vector<Source> sources;
            // How many sources share each value. A single matching value identifies the device
            // only when its count is 1.
            CIDictionary<int> names, capacities, playlists, tracks;
            const auto count = [](CIDictionary<int>& table, const QString& key) {
                table.insert(key, table.value(key, 0) + 1);
            };
            // A lone source comes without a list separator, so split gives one line.
            for (const QString& line : out.result.split(kListSeparator)) {
                Source s;
                // Lines with fewer than five fields are filled up with empty texts, which keeps
                // at(0) to at(4) within range.
                s.fields = line.split(kFieldSeparator);
                while (s.fields.size() < 5) s.fields.append(QString());
                // Text that is not a number becomes 0 here.
                s.capacity = capacityText(NominalCapacity_get(s.fields.at(2).trimmed().toDouble(), nullptr));
                count(names, s.fields.at(1));
                count(capacities, s.capacity);
                count(playlists, s.fields.at(3));
                count(tracks, s.fields.at(4));
                // Comes after the counting, since the move takes the fields out of s.
                sources.push_back(std::move(s));
            }
            for (const Source& s : sources) {
                const QString& sName = s.fields.at(1);
                const QString& sPlaylists = s.fields.at(3);
                const QString& sTracks = s.fields.at(4);
                // A lone source is taken without comparison. Among several, either capacity and
                // both counts agree, or one value agrees that no other source has. Example: the
                // device is "Pod B" with 16, 5 and 210; the sources are "Pod A" 16/3/200 and "Pod
                // B" 16/5/200. "Pod A" shares only the capacity, which counts 2, and is passed
                // over; "Pod B" is taken by its name, which counts 1.
                const bool take =
                    sources.size() == 1 ||
                    (TextCI::equals(s.capacity, capacity) && TextCI::equals(sPlaylists, playlistCount) &&
                     TextCI::equals(sTracks, itemCount)) ||
                    (TextCI::equals(sName, name) && names.value(sName) == 1) ||
                    (TextCI::equals(s.capacity, capacity) && capacities.value(s.capacity) == 1) ||
                    (TextCI::equals(sPlaylists, playlistCount) && playlists.value(sPlaylists) == 1) ||
                    (TextCI::equals(sTracks, itemCount) && tracks.value(sTracks) == 1);
                if (take) {
                    sourceId = s.fields.at(0);
                    found = true;
                    // The first source that meets a test wins, so iTunes' order decides when
                    // several would.
                    break;
                }
            }
        }
        if (found) {
            device->setITunesSourceID(sourceId);
            return true;
        }
        // Reached after a run error, an empty device list or sources that do not fit. It returns
        // before the pause, so the last try does not wait for nothing.
        if (attempt == kTries) {
            Logger::lg(QStringLiteral("Media Preview will not work this time."),
                       QStringLiteral("toUser FontBlue sendErrMsg"));
            Logger::lg(QStringLiteral("This could be because of a faulty USB cable-/port."), QStringLiteral("toUser FontBlue"));
            Logger::lg(QStringLiteral("If you have more than one iDevice connected, connect only the one you want to "
                                      "copy from."),
                       QStringLiteral("toUser FontBlue"));
            Logger::lg(QStringLiteral("If that doesn't help, please connect your iDevice to a USB port directly at "
                                      "your computer, possibly with an original Apple cable."),
                       QStringLiteral("toUser FontBlue"));
            return false;
        }
        // A cancelled read (its device gone) asks no more.
        if (device->ReadCancelF.load()) return false;
        // Waits without processing events.
        sleep(1000, false);
    }
    return false;
}

// Reads five property lists in which the same position means the same track, builds an index from
// match key to track id, then gives each matching item of the device its id.
void ITunesBridge::DeviceTrackIDs_get(const std::shared_ptr<MediaDevice>& device) {
    if (!device) return;
    // Names the stage reached, for the exception report. It is not changed after the index loop,
    // so a failure while setting the ids is reported under the loop's last step.
    QString step = QStringLiteral("start");
    try {
        Stopwatch watch;
        watch.StartMicro();
        step = QStringLiteral("asg s");
        const QString source = device->iTunesSourceID();
        // The reply opens with its delimiter, so element 0 is empty and three tracks give four
        // elements. A failed read gives one empty element.
        const QStringList names = TrackProperty_getAll(QStringLiteral("name"), source);
        const QStringList ids = TrackProperty_getAll(QStringLiteral("id"), source);
        const QStringList artists = TrackProperty_getAll(QStringLiteral("artist"), source);
        const QStringList albums = TrackProperty_getAll(QStringLiteral("album"), source);
        const QStringList genres = TrackProperty_getAll(QStringLiteral("genre"), source);
        // Reads are refused once the quit begins, so the lists may differ in length by now.
        if (services_.quitting().load()) return;

        step = QStringLiteral("cmio");
        // A list shorter than the names, as after a failed read, throws here. The index is
        // finished before the items are touched, so no id is set from lists that do not line up.
        const auto at = [](const QStringList& list, qsizetype i) -> const QString& {
            if (i >= list.size())
                throw OutOfBoundsException(QStringLiteral("Index ") + QString::number(i) + QStringLiteral(" out of bounds"));
            return list.at(i);
        };
        // One pass builds the index; a later track with the same key wins.
        QHash<QString, QString> index;
        index.reserve(names.size());
        MediaItem probe(false);
        // Starts at 1 to skip the empty element 0; after a failed read of the names the loop does
        // not run.
        for (qsizetype i = 1; i < names.size(); ++i) {
            step = QStringLiteral("cmio1");
            probe.name = names.at(i);
            step = QStringLiteral("cmio2");
            const QString& id = at(ids, i);
            step = QStringLiteral("cmio3");
            probe.artist = at(artists, i);
            step = QStringLiteral("cmio4");
            probe.album = at(albums, i);
            step = QStringLiteral("cmio5");
            probe.genre = at(genres, i);
            step = QStringLiteral("cmio7");
            // The same key function serves both sides, so what it treats as equal is found below.
            index.insert(mediaItemMatchKey(probe), id);
        }
        {
            // Taken only now, after the slow iTunes reads.
            std::lock_guard<std::recursive_mutex> lock(device->ModelLock);
            for (const auto& item : device->MediaItemsSnapshot()) {
                if (!item) continue;
                auto it = index.constFind(mediaItemMatchKey(*item));
                // An item without a match keeps the id it had.
                if (it != index.constEnd()) item->deviceSourceTrackID.set(it.value());
            }
        }
        if (services_.debug().library.load() > 0)
            watch.elapsedMicroSeconds_restart(QStringLiteral("iTunes Daten holen(2): ") +
                                              QString::number(std::max<qsizetype>(names.size() - 1, 0)));
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, QStringLiteral("DeviceTrackIDs_get"), step, true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), QStringLiteral("DeviceTrackIDs_get"), step, true,
                                           true, true);
    }
}
