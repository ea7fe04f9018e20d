#pragma once
// The processes of this machine, read from /proc, and the few things the program does
// to them: ask one to quit (SIGTERM), start a program detached, raise one to the front.
// Tests install a fake table.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct ProcessInfo {
    qint64 pid = 0;
    uint uid = 0;           // real user id
    QString name;           // the kernel's command name ("Name:" of status, at most 15 characters)
    QString executable;     // target of /proc/<pid>/exe; empty when not readable
    QStringList arguments;  // cmdline; empty for kernel threads
    qint64 startTime = -1;  // when it started, whole seconds since the epoch; -1 when unknown
    qint64 startTicks = -1;  // when it started, clock ticks after boot (finer); -1 when unknown

    // The program's file name: of the executable, else of argv[0], else the command name.
    QString programName() const;
};

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Every process the table can see; nullopt when the list cannot be read at all. A
    // process that has ended but is not yet reaped (a zombie) is not among them.
    virtual std::optional<QList<ProcessInfo>> processes() const = 0;
    // Asks a process to quit (SIGTERM). False when the signal could not be sent.
    virtual bool terminate(qint64 pid) = 0;
    // Starts a program without waiting for it; it lives on after this process.
    virtual bool launchDetached(const QString& program, const QStringList& arguments) = 0;
    // Raises the process's windows. Only this program's own windows can be raised; for any
    // other process the desktop does not allow it, and true ("found") is answered.
    virtual bool bringToFront(qint64 pid) = 0;

    virtual qint64 ownPid() const = 0;
    virtual uint ownUid() const = 0;

    // The processes of this table's user (uid == ownUid()); nullopt when unreadable.
    std::optional<QList<ProcessInfo>> userProcesses() const;
    // One process by id, whoever runs it; nullopt when it is gone or cannot be read.
    virtual std::optional<ProcessInfo> process(qint64 pid) const;
    // The files a process has open for writing (paths as the kernel names them); nullopt
    // when they cannot be read.
    virtual std::optional<QStringList> filesOpenForWriting(qint64 pid) const = 0;

    static std::shared_ptr<ProcessTable> current();
    static void setCurrent(std::shared_ptr<ProcessTable> table);  // nullptr restores the real one

    // How this program raises its own windows (installed by the GUI; runs the request on
    // the main thread itself). Without one, raising the own process only answers true.
    static void setOwnWindowRaiser(std::function<void()> raiser);
    static std::function<void()> ownWindowRaiser();
};

class LinuxProcessTable : public ProcessTable {
public:
    explicit LinuxProcessTable(QString procRoot = QStringLiteral("/proc")) : root_(std::move(procRoot)) {}
    std::optional<QList<ProcessInfo>> processes() const override;
    std::optional<ProcessInfo> process(qint64 pid) const override;
    std::optional<QStringList> filesOpenForWriting(qint64 pid) const override;
    bool terminate(qint64 pid) override;
    bool launchDetached(const QString& program, const QStringList& arguments) override;
    bool bringToFront(qint64 pid) override;
    qint64 ownPid() const override;
    uint ownUid() const override;

    // /proc/<pid>/status: the command name and the real uid; false when "Name:" or "Uid:" is missing.
    static bool parseStatus(const QByteArray& status, QString* name, uint* uid);
    // /proc/<pid>/cmdline: NUL-separated arguments (the last one may lack its NUL).
    static QStringList parseCmdline(const QByteArray& cmdline);
    // /proc/<pid>/stat: the start time in clock ticks after boot (field 22); -1 when unreadable.
    // The command name in parentheses may hold blanks and parentheses itself.
    static qint64 parseStartTicks(const QByteArray& stat);
    // /proc/stat: the boot time ("btime"), seconds since the epoch; -1 when missing.
    static qint64 parseBootTime(const QByteArray& stat);
    // /proc/<pid>/fdinfo/<fd>: whether the descriptor was opened for writing ("flags:", octal).
    static bool parseOpenForWriting(const QByteArray& fdinfo);

private:
    std::optional<ProcessInfo> read(qint64 pid, qint64 bootTime, long ticksPerSecond) const;

    QString root_;
};

class FakeProcessTable : public ProcessTable {
public:
    std::optional<QList<ProcessInfo>> processes() const override;
    std::optional<QStringList> filesOpenForWriting(qint64 pid) const override;
    bool terminate(qint64 pid) override;
    bool launchDetached(const QString& program, const QStringList& arguments) override;
    bool bringToFront(qint64 pid) override;
    qint64 ownPid() const override { return selfPid; }
    uint ownUid() const override { return selfUid; }

    void add(ProcessInfo p);
    void remove(qint64 pid);

    qint64 selfPid = 100;
    uint selfUid = 1000;
    bool readable = true;
    // Called on terminate; the default removes the process (it quits at once).
    std::function<void(FakeProcessTable&, qint64)> onTerminate;
    // Called on launchDetached; answers whether it started.
    std::function<bool(FakeProcessTable&, const QString&, const QStringList&)> onLaunch;

    QMap<qint64, QStringList> openForWriting;  // a process missing here: its files cannot be read
    QList<qint64> terminated;
    QList<QStringList> launched;  // program followed by its arguments
    QList<qint64> raised;

private:
    mutable std::recursive_mutex mutex_;
    QList<ProcessInfo> list_;
};
