/*
 * Seeds a StandInService with known content and can serve it from a second thread. StandInFixture
 * fills a library on disk, describes a device through FakeDevices and hands both to the service,
 * while keeping shared hold of the device list and of a millisecond clock that tests can move.
 * ServerThread takes the same service, runs a StandInServer in an event loop of its own, and ends
 * that loop in its destructor.
 */
#pragma once
// A small stand-in library and device for the handler tests: three tracks (the third's
// file is gone), a folder holding a playlist with repeats, a smart, a special and an
// empty playlist, and one connected device with two tracks.
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "itunes_standin/StandInServer.h"
#include "itunes_standin/StandInService.h"
#include "support/TestEnv.h"

class FakeDevices : public DeviceSourceProvider {
public:
    // Hands the list out once per change: the first call copies it and returns true, and later
    // calls return false and leave the output untouched until a test sets `changed` again.
    bool refresh(std::vector<DeviceSource>* out) override {
        if (!changed) return false;
        changed = false;
        *out = devices;
        return true;
    }
    std::vector<DeviceSource> devices;
    bool changed = true;
};

struct StandInFixture {
    QString folder;
    QString fileA, fileB, fileC;  // fileC is never written
    qint64 t1 = 0, t2 = 0, t3 = 0, folderId = 0, mix = 0, smart = 0, special = 0, other = 0;
    std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
    // Atomic because a test stores the time on its own thread while the service may read it on the
    // server's thread.
    std::shared_ptr<std::atomic<qint64>> clockMs = std::make_shared<std::atomic<qint64>>(0);
    std::shared_ptr<StandInService> service;

    explicit StandInFixture(const QString& name) {
        folder = TestEnv::freshFolder(name).posixPath();
        const QString files = folder + "/elsewhere";
        QDir().mkpath(files);
        fileA = files + "/a.mp3";
        fileB = files + "/b.m4a";
        fileC = files + "/c.mp3";
        for (const QString& f : {fileA, fileB}) {
            QFile out(f);
            // EXPECT and not ASSERT, because ASSERT returns from the enclosing function with a
            // value, which a constructor does not allow.
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("ID3 data");
        }
        QString error;
        auto lib = StandInLibrary::open(folder + "/library", &error);
        EXPECT_TRUE(lib) << error.toStdString();
        using NT = StandInLibrary::NewTrack;
        // Tracks and playlists draw their ids from one counter, so the order of these additions
        // matters: `other`, made last, has the highest id, and tests compare new ids with it.
        t1 = lib->addTrack(NT{fileA,
                              {{"name", QString("Alpha")},
                               {"artist", QString("Ann")},
                               {"album", QString("One")},
                               {"genre", QString("Pop")},
                               {"bit rate", qlonglong(256)},
                               {"duration", 200.0},
                               {"rating", qlonglong(60)}}});
        t2 = lib->addTrack(NT{fileB,
                              {{"name", QString("Beta \"q\"; 50% _x_")},
                               {"artist", QString("Bob")},
                               {"bit rate", qlonglong(128)},
                               {"duration", 100.0}}});
        t3 = lib->addTrack(NT{fileC, {{"name", QString("Gamma")}, {"artist", QString("Cid")}}});
        using K = StandInLibrary::Kind;
        folderId = lib->addPlaylist("Folder", K::Folder);
        mix = lib->addPlaylist("Mix", K::User, false, "none", folderId);
        // t2 stands first and last so that tests can tell whether order and repeats survive.
        lib->appendEntries(mix, {t2, t3, t1, t2});
        smart = lib->addPlaylist("Mostly smart", K::User, true);
        special = lib->addPlaylist("Music", K::Special, false, "Music");
        other = lib->addPlaylist("Other", K::User);

        DeviceSource d;
        d.key = "dev1";
        d.name = QString::fromUtf8("Ann’s iPhone");
        d.capacityBytes = 63957889024;
        const int nameIx = TrackProperties::indexOf(TrackProperties::find("name"));
        const int finishIx = TrackProperties::indexOf(TrackProperties::find("finish"));
        for (auto [n, f] : std::vector<std::pair<QString, double>>{{"Song", 240.0}, {"Clip", 30.0}}) {
            DeviceSourceTrack t;
            // Values are held by property index, so the vector needs a slot for every property;
            // those not set below stay empty.
            t.values.resize(TrackProperties::all().size());
            t.values[size_t(nameIx)] = n;
            t.values[size_t(finishIx)] = f;
            d.tracks.push_back(t);
        }
        d.playlists.push_back({"Road", "none", {1, 0}});
        d.playlists.push_back({"Podcasts", "Podcasts", {}});
        devices->devices.push_back(d);

        // The lambda copies this shared pointer and does not capture the fixture, so the clock
        // lives as long as the service that reads it.
        auto clock = clockMs;
        // The library is moved into the service here; from now on tests reach it through
        // service->library().
        service = std::make_shared<StandInService>(std::move(lib), devices, [clock] { return clock->load(); });
    }
};

// Runs a StandInServer for a service on its own thread and event loop.
class ServerThread {
public:
    // Returns only once the thread has tried to listen, so listening() gives the final answer
    // straight away. Setting `ready` last is also what makes the plain bool `listening_` visible
    // to this thread.
    ServerThread(std::shared_ptr<StandInService> service, const QString& path, bool testFaults = true) {
        std::atomic<bool> ready{false};
        thread_ = std::thread([this, service, path, testFaults, &ready] {
            // The loop and the server are created on this thread because Qt delivers an object's
            // events on the thread it belongs to.
            QEventLoop loop;
            StandInServer server(service, testFaults);
            QString error;
            listening_ = server.listen(path, &error);
            loop_ = &loop;
            ready = true;
            // When listening fails the loop is never entered and the thread simply ends, leaving
            // only the join to the destructor.
            if (listening_) loop.exec();
            loop_ = nullptr;
        });
        while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ServerThread() {
        // The quit is queued, not called directly: a direct quit before exec() has begun would be
        // lost, while a queued one waits for the loop to run.
        if (loop_) QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
        thread_.join();
    }
    bool listening() const { return listening_; }

private:
    std::thread thread_;
    std::atomic<QEventLoop*> loop_{nullptr};
    bool listening_ = false;
};
