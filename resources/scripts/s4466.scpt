-- Creates the support e-mail message in the mail program.
-- Run by the program with one argument text; the AppleScript layer carries it out.
entry s4466
