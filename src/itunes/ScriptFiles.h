#pragma once
// The runners of the four compiled script files that ship with the program
// ("resources/scripts/<name>.scpt"). Each looks its file up anew at every call, from the
// program's folder as the translations are found, runs it with the caller's arguments
// (every caller passes one text) and answers the script's reply unchanged. A file that
// is missing answers a text beginning "errorASmain" (the callers' failure form). The
// runners keep nothing between calls and belong to no object.
//
// Replies the callers rely on:
//   s4466 (support e-mail in Mail): "true", "app not found", or an error description;
//   s2468 (notification registration): "true", anything else is only logged;
//   s2554 (library playlists): starts with "errorAS" (any case) on failure, "no playlists",
//          else the playlist lists;
//   s1324 (create a playlist): contains "errorASmain" (any case) on failure, else the id.
#include <QString>
#include <QStringList>

namespace ScriptFiles {

QString s4466(const QStringList& arguments);
QString s2468(const QStringList& arguments);
QString s2554(const QStringList& arguments);
QString s1324(const QStringList& arguments);

// The file a runner uses now: the first that exists of <folder>/<name>.scpt in the
// scripts folders, else the first candidate (which then fails as missing).
QString scriptFile(const QString& name);
// The folders searched: the one set here when set (tests), else "scripts",
// "../share/ferrylark/scripts" and "../resources/scripts" beside the program.
QStringList searchFolders();
void setScriptsFolder(const QString& folder);  // empty: the default folders again

}  // namespace ScriptFiles
