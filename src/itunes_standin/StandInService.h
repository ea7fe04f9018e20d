#pragma once
// The stand-in's handlers: every AppleScript handler and script-file entry the program
// sends to iTunes, answered from the library, the connected devices and the player. The
// socket server and the in-process engine both call handle(); texts are always data
// (bound SQL, fixed columns, literal comparisons).
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "itunes_standin/StandInLibrary.h"
#include "platform/applescript/AppleScript.h"

// A connected device as iTunes shows it: a source of kind iPod.
struct DeviceSourceTrack {
    qint64 id = 0;                   // set by the service (never reused)
    std::vector<QVariant> values;    // by TrackProperties index; missing entries are defaults
    bool video = false;
};
struct DeviceSourcePlaylist {
    QString name;
    QString specialKind = QStringLiteral("none");
    std::vector<int> tracks;  // indexes into the source's tracks
};
struct DeviceSource {
    QString key;              // the device's unique id (stable while connected)
    qint64 id = 0;            // set by the service
    QString name;
    qint64 capacityBytes = 0;
    std::vector<DeviceSourceTrack> tracks;
    std::vector<DeviceSourcePlaylist> playlists;
};

// Finds the connected devices. `changed` tells whether anything differs from the last
// call, so a device is read again only when it changed.
class DeviceSourceProvider {
public:
    virtual ~DeviceSourceProvider() = default;
    // Fills `out` and answers true when the set of devices or their contents changed since
    // the previous call; false leaves `out` alone.
    virtual bool refresh(std::vector<DeviceSource>* out) = 0;
};

// The player: a clock-driven position; state, current track, volume, mute.
class StandInPlayer {
public:
    using Clock = std::function<qint64()>;  // milliseconds
    explicit StandInPlayer(Clock clock = {});
    enum class State { Stopped, Playing, Paused };

    void play(qint64 sourceId, qint64 trackId, double finishSeconds, double fromSeconds);
    void pause();
    void setPosition(double seconds);
    State state() const;
    double position() const;  // seconds; at the finish the player stops
    bool hasTrack() const { return trackId_ != 0; }
    qint64 trackId() const { return trackId_; }
    qint64 sourceId() const { return sourceId_; }
    double finish() const { return finish_; }
    int volume = 100;
    bool mute = false;

private:
    void settle() const;
    Clock clock_;
    qint64 sourceId_ = 0, trackId_ = 0;
    double finish_ = 0;
    mutable State state_ = State::Stopped;
    mutable double base_ = 0;
    mutable qint64 startedMs_ = 0;
};

// Failures and delays for tests (--test-faults).
struct StandInFaults {
    struct Fail {
        QString handler;   // "*" for every handler
        QString property;  // empty: any
        int number = 0;
        QString message;
        int times = 0;     // left
    };
    std::vector<Fail> fails;
    int delayMs = 0;
    bool refuseQuit = false;
    QString crashPoint;  // the stand-in ends at once (SIGKILL) when an add reaches it
    void crashAt(const QString& point) const;
    // The failure that applies to a request (and uses one of its times), if any.
    bool take(const AppleScriptRequest& r, int* number, QString* message);
};

class StandInService {
public:
    static inline const QString kVersion = QStringLiteral("12.1.3");

    StandInService(std::unique_ptr<StandInLibrary> library, std::shared_ptr<DeviceSourceProvider> devices = {},
                   StandInPlayer::Clock clock = {});

    // Runs one handler (library handlers, script-file entries "s2554" and "s1324",
    // "version"). Not thread-safe: the callers serialise.
    AppleScriptReply handle(const AppleScriptRequest& request);

    StandInLibrary& library() { return *library_; }
    StandInPlayer& player() { return player_; }
    StandInFaults& faults() { return faults_; }
    // Removes the copies an earlier run left under temporary names (at the start).
    void removeOwnTemporaries();
    const std::vector<DeviceSource>& sources();
    qint64 librarySourceId() const { return librarySourceId_; }

    // Delimiters of the s2554 reply.
    static inline const QString kElementDelimiter = QStringLiteral(">..**\t\n<");
    static inline const QString kListDelimiter =
        QStringLiteral("\n* * * * * * * * * * Listtrenner * * * * * * * * * *\n");

private:
    AppleScriptReply dispatch(const AppleScriptRequest& r);
    AppleScriptReply getProperties(const AppleScriptRequest& r);
    AppleScriptReply getDevices();
    AppleScriptReply countDisconnected();
    AppleScriptReply removeDisconnected();
    AppleScriptReply addMediaFile(const AppleScriptRequest& r);
    AppleScriptReply getmeta(const AppleScriptRequest& r);
    AppleScriptReply setmeta(const AppleScriptRequest& r);
    AppleScriptReply removeByPrefix(const AppleScriptRequest& r);
    AppleScriptReply addToPlaylist(const AppleScriptRequest& r);
    AppleScriptReply playlistsReply();
    AppleScriptReply createPlaylist(const AppleScriptRequest& r);
    AppleScriptReply setVolume(const AppleScriptRequest& r);
    AppleScriptReply playTrack(const AppleScriptRequest& r);
    AppleScriptReply setTrackPosition(const AppleScriptRequest& r);
    AppleScriptReply doSomething(const AppleScriptRequest& r);
    // The media file for a file outside the media folder: its final name, with the copy
    // waiting under `part` (empty when the file is in the media folder already).
    QString copyIntoMedia(const QString& posixPath, QString* part, QString* error);
    QString importFolder() const;
    DeviceSource* findSource(qint64 id);

    std::unique_ptr<StandInLibrary> library_;
    std::shared_ptr<DeviceSourceProvider> devices_;
    std::vector<DeviceSource> sources_;
    QHash<QString, qint64> sourceIdByKey_;
    qint64 librarySourceId_ = 0;
    qint64 nextDeviceId_ = 0;
    StandInPlayer player_;
    StandInFaults faults_;
};

// The in-process engine: the layer's requests answered by a service in this process
// (tests, tools). Serialises callers; a test delay past a request's time-out gives -1712.
class StandInEngine : public AppleScriptEngine {
public:
    explicit StandInEngine(std::shared_ptr<StandInService> service) : service_(std::move(service)) {}
    AppleScriptReply run(const AppleScriptRequest& request) override;
    StandInService& service() { return *service_; }
    std::mutex& mutex() { return mutex_; }

private:
    std::shared_ptr<StandInService> service_;
    std::mutex mutex_;
};
