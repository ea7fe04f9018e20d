#pragma once
// Where a run may have left temporaries, kept in the run's base folder while it runs: a
// hidden file per run (".ferrylark-folders-<random>") listing the folders below the base it
// writes into, one line each, appended before its first temporary there. The run holds the
// file locked (MediaFileCopy::holdOwnFile) and removes it when it ends; one found unlocked
// was left by a killed run, and the next run into the base sweeps the folders it lists, so
// a killed run's temporaries go wherever they are, without a walk through the whole tree.
#include <QByteArray>

class RunFolderRecord {
public:
    RunFolderRecord() = default;
    RunFolderRecord(const RunFolderRecord&) = delete;
    RunFolderRecord& operator=(const RunFolderRecord&) = delete;
    ~RunFolderRecord() { close(); }

    // Sweeps the folders that ended runs recorded in the open base (their temporaries no
    // running copy holds), removes their records, then starts this run's record. A record
    // that cannot be made refuses nothing: the run only goes without one.
    void open(int baseFd);
    // Records a folder below the base ("Music/Abba/Gold/"), before the run's first temporary
    // there. Once per folder is enough; the base itself needs none (every run sweeps it).
    void note(const QByteArray& folderRelative);
    // The run has ended: its record goes.
    void close();

    // The records' names in a base begin with this.
    static constexpr char Prefix[] = ".ferrylark-folders-";

private:
    int baseFd_ = -1;  // the tree's, not owned
    int fd_ = -1;
    QByteArray name_;
};
