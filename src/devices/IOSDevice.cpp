/*
 * Copies a media file off an iPhone, iPad or iPod touch over AFC and closes the device's
 * connection when the record goes. MediaItem_copyFromDevice looks the file up, opens it and hands
 * an AfcSource to the inherited copyFromSource, which pulls the data through read. The source and
 * the method share the readError field: a failed read leaves its code there, and the method words
 * its answer from it once the copy has returned. Failures come back as answer texts, not as
 * exceptions.
 */
#include "devices/IOSDevice.h"

#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/Logger.h"
#include "core/Services.h"
#include "devices/MediaFileCopy.h"
#include "devices/MobileDeviceLink.h"

namespace {

const QString CopyName = QStringLiteral("MediaItem_copyFromDevice i");

// A device file read over AFC in the copy's chunks. After a short read every later read
// asks for no more than that; a read error is kept and ends the copy.
class AfcSource : public MediaFileCopy::Source {
public:
    AfcSource(MobileDevice::Ptr connection, std::int64_t handle, quint64 size, QString shown, int debugLevel)
        : connection_(connection), handle_(handle), size_(size), shown_(std::move(shown)), debugLevel_(debugLevel) {}
    quint64 size() const override { return size_; }
    QString shownName() const override { return shown_; }
    void open() override {}  // opened before the copy rules run
    // The buffer is used again by the next read, so the returned array is a copy of its own. An
    // exception ends the copy; an empty array means the end of the file.
    QByteArray read(qint64 maxBytes) override {
        const auto& read = MobileDeviceLink::fn().fAFCFileRefRead;
        if (!read) throw NilObjectException(QStringLiteral("MobileDevice function not bound: AFCFileRefRead"));
        // Zero means no limit yet. With maxBytes 1000 and a first read of 400, later reads ask for
        // 400; if one then brings 300, they ask for 300. The limit can shrink but not grow.
        const qint64 ask = limit_ > 0 ? std::min(limit_, maxBytes) : maxBytes;
        if (buffer_.size() < ask) buffer_.resize(ask);
        std::uint64_t count = std::uint64_t(ask);
        const std::int32_t r = read(connection_, handle_, buffer_.data(), &count);
        if (debugLevel_ >= 3)
            Logger::lg(QStringLiteral("AFCFileRefRead: ") + QString::number(r) + QStringLiteral("   bytesread = ") +
                       QString::number(count));
        if (r != 0) {
            readError = r;
            throw RuntimeException(QStringLiteral("AFCFileRefRead failed"), r);
        }
        // The end is known from a read that brings nothing, not from reaching size_.
        if (qint64(count) <= 0) {
            end_ = true;
            return {};
        }
        // Keeps the array built below within the bytes asked for, even if the call reports more.
        if (qint64(count) > ask) count = std::uint64_t(ask);
        if (qint64(count) < ask) limit_ = qint64(count);
        return QByteArray(buffer_.constData(), qsizetype(count));
    }
    bool atEnd() const override { return end_; }

    std::optional<std::int32_t> readError;

private:
    MobileDevice::Ptr connection_;
    std::int64_t handle_;
    quint64 size_;
    QString shown_;
    int debugLevel_;
    qint64 limit_ = 0;
    bool end_ = false;
    QByteArray buffer_;
};

}  // namespace

IOSDevice::~IOSDevice() {
    if (ConnectedF.load() && !MobileDeviceLink::UnregisterHandle(DeviceHandle))
        Logger::lg(QStringLiteral("that was not the plan imwbdfh3"), QStringLiteral("sendErrMsg"));
    // The record owns its AFC connection: it goes with it.
    if (AFCConnection && MobileDeviceLink::fn().fAFCConnectionClose) {
        // An exception leaving a destructor would end the program, so one from the close is
        // dropped.
        try {
            MobileDeviceLink::fn().fAFCConnectionClose(AFCConnection);
        } catch (...) {
        }
    }
}

QString IOSDevice::eveMediaItem_copyFromDevice(const QString& sourcePath, const FolderItem& target, bool overwrite,
                                               const MediaCopyProgress* progress) {
    return MediaItem_copyFromDevice(sourcePath, target, overwrite, progress);
}

QString IOSDevice::MediaItem_copyFromDevice(const QString& sourcePath, const FolderItem& target, bool overwrite,
                                            const MediaCopyProgress* progress) {
    const int level = services().debug().device.load();
    if (level >= 2) {
        ExceptionReporter::logEntered(CopyName, level);
        Logger::lg(QString());
    }
    if (level >= 3)
        Logger::lg(QStringLiteral("MediaItem_copyFromDevice with device: ") + QString::number(quintptr(DeviceHandle)));
    if (level >= 2)
        Logger::lg(QStringLiteral("sourcePath: ") + sourcePath + QStringLiteral("   Destinationfile: ") +
                   (target.isNull() ? QString() : target.absolutePath()));
    try {
        const auto info = MobileDeviceLink::GetDeviceFileInfo(AFCConnection, sourcePath);
        if (!info) return QStringLiteral("Error: File does not exist: ") + sourcePath;
        // A FIFO or device would never end (or never start) a read.
        if (info->type != MobileDeviceLink::AFCFileType::Regular)
            return QStringLiteral("Error: Not a regular file: ") + sourcePath;
        // Declared before the source, so the handle outlives the source that reads through it.
        MobileDeviceLink::DeviceFile file(AFCConnection, sourcePath);  // closed on every way out
        if (level >= 2) Logger::lg(QStringLiteral("Filehandle: ") + QString::number(file.handle()));
        if (!file.isOpen()) return QStringLiteral("Error: Got no file handle: ") + sourcePath;
        const quint64 size = info->size;

        AfcSource source(AFCConnection, file.handle(), size, sourcePath, level);
        QString answer = copyFromSource(source, target, overwrite, progress, CopyName);

        // Looked at before the copy's own answer, since only the kept code tells a lost device
        // from another read failure.
        if (source.readError) {
            // A device that went away mid-file says so; the link's code goes to the log.
            if (*source.readError == MobileDevice::ErrNotConnected || !IsConnected()) {
                Logger::lg(QStringLiteral("AFCFileRefRead: ") + QString::number(*source.readError) + QStringLiteral(" (") +
                           sourcePath + QLatin1Char(')'));
                return QStringLiteral("Error: The device is no longer connected: ") + sourcePath;
            }
            return QStringLiteral("Error: Buffer write failure: ") + QString::number(*source.readError) +
                   QStringLiteral(" (") + sourcePath + QLatin1Char(')');
        }
        // Whatever follows the word in the copy's answer, the caller gets this one fixed text.
        if (answer.startsWith(QLatin1String("Cancelling"), Qt::CaseInsensitive))
            return QStringLiteral("Cancelling because: status_cancelTransfer = true");
        // Closed here rather than by the file's destructor so that a failed close can be logged;
        // the answer stays "copied" all the same.
        if (answer == QLatin1String("copied")) {
            const std::int64_t handle = file.handle();
            if (!file.close())
                Logger::lg(QStringLiteral("Could not close filehandle(copied)(") +
                           QString::number(quintptr(AFCConnection)) + QStringLiteral(")(") + QString::number(handle) +
                           QStringLiteral(")"));
            if (level >= 2) Logger::lg(QStringLiteral("File copied to: ") + target.absolutePath());
        }
        return answer;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, CopyName, QStringLiteral("start"), false, true, false);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), CopyName, QStringLiteral("start"), false, true, false);
    }
    // Reached after a reported exception; the text still begins with "Error", as the answers' rule
    // asks.
    return QStringLiteral("Error copying file: ");
}
