-- Lists the playlists of the iTunes library with the ids of their tracks.
-- Run by the program with one argument text; the AppleScript layer carries it out.
entry s2554
