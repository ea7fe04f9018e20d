/*
 * Each function returns the complete text of one AppleScript handler. A property name or source id
 * given to a function is written into the text, while values such as track ids stay handler
 * parameters and are supplied when the handler runs. Results come back as plain text with marker
 * strings between the fields, so a marker changed here no longer matches the code that splits it.
 * Blanks at line ends and uneven capitals are part of the text and must stay.
 */
#pragma once
// The handler sources the iTunes code compiles, line for line, for the layer's tests.
#include <QString>
#include <QStringList>

namespace AppleScriptSources {

// Puts a newline between lines and none after the last, so the text ends with the closing line
// itself.
inline QString join(const QStringList& l) { return l.join('\n'); }

// A timeout or any other error lands in the error branch and gives false, so the caller gets an
// answer even when iTunes hangs. The closing name differs in case only, which AppleScript ignores.
inline QString itunesResponsive() {
    return join({"on itunes_responsive(TimeoutSeconds)", "try", "with timeout of TimeoutSeconds seconds",
                 "tell application \"iTunes\"", "if exists library playlist 1 then return true", "end tell",
                 "end timeout", "on error errm number errn", "return false", "end try", "end iTunes_responsive"});
}

// The values of all tracks are fetched in one request and joined with "#", a newline and ";". This
// three-character mark lets a value contain a plain newline without being split. An empty library
// returns "" before the delimiters are touched.
inline QString getProperties(const QString& property, const QString& source) {
    QStringList l{"on getProperties(theProperty)", "with timeout of 300 seconds", "tell application \"iTunes\""};
    // Any source other than the library marker needs an inner tell block, and the same condition
    // further down adds its "end tell". The two must agree or the script will not compile.
    if (source != "#fromiTunesLibrary#") l << "tell source id\"" + source + "\"";
    l << "if count of (every file track of library playlist 1) = 0 then return \"\" "
      << "set delim to {(\"#\" & (ASCII character 10) & \";\" as text)}"
      << "set AppleScript's text item delimiters to delim"
      << "return delim & " + property + " of (every file track of library playlist 1) as text" << "end tell";
    if (source != "#fromiTunesLibrary#") l << "end tell";
    l << "end timeout" << "end";
    return join(l);
}

// One record per iPod: id, name, capacity, number of ordinary user playlists and number of tracks,
// with **#--#** between them. A capacity of 7,994,567,890 is rounded to 7995 and then divided,
// giving 7.995. Records are parted by a line of ten asterisks; a single device comes without one,
// and no device gives a fixed sentence instead of an empty text.
inline QString getDevices() {
    return join({"property pDelim : {\"**#--#**\"}  ",
                 "property iDelim : {((ASCII character 10) & \"**********\" & (ASCII character 10) as text)}",
                 "on GetDevices(unused)", "set my text item delimiters to {\"\"}  ", "tell application \"iTunes\"",
                 "    set iPodL to every source whose kind is iPod", "    set retL to {}",
                 "    if (count iPodL) > 0 then", "        repeat with i from 1 to (count iPodL)",
                 "            tell (item i of iPodL)",
                 "                set userPlaylistCount to (count (user playlists whose special kind = none))",
                 "                set retL's end to (id & pDelim & name & pDelim & ((round (capacity / 1000 / 1000)) / "
                 "1000) & pDelim & (userPlaylistCount) & pDelim & (count file tracks) as text)",
                 "            end tell", "        end repeat", "        if (count retL) = 1 then return retL as text",
                 "        set my text item delimiters to iDelim", "        return retL as text", "    else",
                 "        return \"no device found\"  ", "    end if", "end tell", "end GetDevices"});
}

// The loop runs from the last track to the first because a deletion moves later tracks down. Going
// upwards, deleting track 3 would turn track 4 into 3 and skip it. The result is the number
// deleted.
inline QString removeDisconnectedTracks() {
    return join({"on RemoveDisconnectedTracks(bla)", "tell application \"iTunes\"   ", "set the TheCounter to 0",
                 "tell library playlist 1", "set TheTrackCount to (count every track)",
                 "repeat with i from TheTrackCount to 1 by -1", "if the location of track i is missing value then",
                 "delete track i", "set the TheCounter to TheCounter + 1", "end if", "end repeat",
                 "return TheCounter", "end tell", "end tell", "end RemoveDisconnectedTracks"});
}

// The property is a term of the script language and not a value, so each property needs a script
// of its own.
inline QString getmeta(const QString& property) {
    return join({"on getmeta(tID)", "tell application \"iTunes\"", "return " + property + " of track id tID",
                 "end tell", "end getmeta"});
}

inline QString setmeta(const QString& property) {
    // Dates arrive as text such as "2024.03.09 14:05:07" and are taken apart at the blank, the
    // dots and the colons. The day is set to 1 first: if today were the 31st, setting the month to
    // February would roll over into March. The empty marker leaves a date unchanged.
    if (property == "played date" || property == "skipped date")
        return join({"on setmeta(tID, value)", "if value is \"*EmptyValue*\" then return",
                     "set AppleScript's text item delimiters to \" \"", "set dateStr to text item 1 of value",
                     "set timeStr to text item 2 of value", "set AppleScript's text item delimiters to \".\"",
                     "set theDate to (current date)", "set day of theDate to 1",
                     "set year of theDate to text item 1 of dateStr", "set month of theDate to text item 2 of dateStr",
                     "set day of theDate to text item 3 of dateStr", "set AppleScript's text item delimiters to \":\"",
                     "set hours of theDate to text item 1 of timeStr", "set minutes of theDate to text item 2 of timeStr",
                     "set seconds of theDate to text item 3 of timeStr", "tell application \"iTunes\"",
                     "set " + property + " of track id tID to theDate", "end tell", "end"});
    // For the other properties the empty marker clears the field, as it is replaced by "" before
    // the assignment.
    return join({"on setmeta(tID, value)", "if value is \"*EmptyValue*\" then set value to \"\"",
                 "tell application \"iTunes\"", "set " + property + " of track id tID to value", "end tell", "end"});
}

// The count is taken before anything is deleted, so both commands return the number of matches.
// Counting and deleting use the same filter, which spares smart and special playlists; a change to
// one must be made to the other.
inline QString playlistsRemoveByPrefix() {
    return join({"on PlaylistsRemoveByPrefix(prefixString, command)", "tell application \"iTunes\"   ",
                 "set plCount to count of (every user playlist whose name starts with prefixString and special kind is "
                 "none and smart is false)",
                 "if command is \"getCountOnly\" then return plCount",
                 "delete (every user playlist whose name starts with prefixString and special kind is none and smart is "
                 "false)",
                 "end tell", "return plCount", "end PlaylistsRemoveByPrefix"});
}

inline QString addTrackToPlaylist() {
    return join({"on addTrackToPlaylist(trackID, playlistID)", "tell application \"iTunes\"   ",
                 "duplicate track id trackID to playlist id playlistID", "end tell", "end"});
}

// The coercion lets the percentage arrive as text, so "50" works like 50.
inline QString setVolume() {
    return join({"on SetVolume(percentValue)", "tell application \"iTunes\"   ",
                 "set sound volume to (percentValue as number)", "end tell", "end SetVolume"});
}

inline QString pause() { return join({"on Pause(unused)", "tell application \"iTunes\"   ", "pause", "end tell", "end Pause"}); }

// Playback starts muted, jumps to a quarter of the track and is unmuted last, so the start is not
// heard; a finish of 245 gives position 61. Commands whose answer is not needed ignore responses
// and do not wait, while the track and its length are fetched outside those blocks. For a video an
// extra browser window is hidden and iTunes comes to the front.
inline QString playTrack() {
    return join({"on playTrack(sourceID, trackID)", "tell application \"iTunes\"   ", "ignoring application responses",
                 "  set mute to true", "end ignoring", "set tr to track id trackID of source id sourceID",
                 "tell tr to set dur to finish", "ignoring application responses", "tell tr  to play with once",
                 "end ignoring", "ignoring application responses", "set player position to (dur div 4)",
                 "end ignoring", "if video kind of tr is not none then",
                 " if ((count of browser windows) > 1) or (index of browser window 1 = 2) then",
                 "  ignoring application responses", "   set visible of browser window 1 to false",
                 "  end ignoring", " end if", " activate", "end if", "ignoring application responses",
                 "tell tr to play with once", "  set mute to false", "end ignoring", "end tell", "end playTrack"});
}

// Returns without moving if there is no position or no current track. Otherwise 25 percent of a
// 240-second track gives second 60.
inline QString setTrackPosition() {
    return join({"on SetTrackPosition(percentValue)", "tell application \"iTunes\"   ",
                 "set curPos to player position", "if curPos = missing value then return ", "try", "current track",
                 "on error", "return", "end try", "set trackLength to finish of current track",
                 "set player position to (trackLength / 100) * (percentValue as number)", "end tell",
                 "end SetTrackPosition"});
}

// One handler serves two commands. The status has five fields parted by ***: track id, length,
// position, state and volume. Paused and stopped both read "stopped", and any other state keeps
// "init", so a playing track may give 42***240***61***init***80. Without a current track, id and
// length are "0".
inline QString doSomething() {
    return join({"on DoSomething(command)", "tell application \"iTunes\"", "if command is \"updateStatus\" then",
                 " try", "  set trackID to id of current track", "  set trackDuration to finish of current track",
                 " on error", "  set trackID to \"0\"", "  set trackDuration to \"0\"", " end", " set pState to \"init\"",
                 " set pPosition to \"0\"", " if player state is in {paused,stopped} then set pState to \"stopped\"",
                 " if player position is not missing value then set pPosition to player position",
                 " return (trackID & \"***\" & trackDuration & \"***\" & pPosition & \"***\" & pState & \"***\" & "
                 "sound volume) as text",
                 "end", "if command is \"stopPlayback\" then", " pause", " return", "end", "", "", "end tell",
                 "end DoSomething"});
}

// The variable pos names the step reached, so an error text tells where it stopped: "ali" for the
// path, "att2" for the second add. A failed first add is repeated once after three seconds; a
// second failure goes to the outer handler, whose text starts with errorASmainMIa. On success the
// log and the new track's id come back, each closed by *endMarker*, so newlines inside the log do
// no harm.
inline QString addMediaFile() {
    return join({"on AddMediaFile(param)", "try", "set pos to \"s\"", "set gReturn to (ASCII character 10)",
                 "set debugMsg to gReturn", "set theLocation to \"init\"", "set theLocation to param",
                 "tell application \"iTunes\"", "set pos to \"ali\"", "set tempL to (alias theLocation) as list",
                 "set pos to \"att\"", "try",
                 "set debugMsg to debugMsg & \"start1\" & (current date) & gReturn", "set tRef to add tempL",
                 "set debugMsg to debugMsg & \"end1\" & (current date) & gReturn", "tRef", "on error", "delay 3",
                 "set pos to \"att2\"", "set debugMsg to debugMsg & \"start2\" & (current date) & gReturn",
                 "set tRef2 to add tempL", "set debugMsg to debugMsg & \"end2\" & (current date) & gReturn",
                 "set pos to \"att3\"", "tRef2", "set pos to \"att4\"", "set tRef to tRef2", "end try",
                 "set pos to \"ri\"", "tell tRef", "return (\"*debugMsg:\" & debugMsg & \"*endMarker*\" & gReturn & "
                 "\"*id:\" & id & \"*endMarker*\" & gReturn) as text",
                 "end tell", "end tell",
                 "on error errm number errn",
                 "return \"errorASmainMIa(\" & pos & \")(\" & theLocation & \")(\" & errm & \": \" & errn & \")\"",
                 "end try", "end AddMediaFile"});
}

}  // namespace AppleScriptSources
