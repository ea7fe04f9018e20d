-- Creates a playlist in iTunes and answers its id.
-- Run by the program with one argument text; the AppleScript layer carries it out.
entry s1324
