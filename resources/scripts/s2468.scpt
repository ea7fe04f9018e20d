-- Registers the program's notifications.
-- Run by the program with one argument text; the AppleScript layer carries it out.
entry s2468
