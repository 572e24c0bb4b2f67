"""What the test scripts share:
- the program's contract as the checks see it;
- a check's failure, and how it is reported;
- deadlines;
- the plumbing of a check script;
- the talk with a running program;
- the places and the crowded environment that the program runs in;
- a person at a terminal;
- an installation's listing and its uninstall;
- readers of /proc, of strace's log and of an ar archive."""
