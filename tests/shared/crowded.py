"""An environment crowded with the variables that console programs commonly
read. Each is set to a value that a program reading it would act upon.
The checks of several labels run the program in it."""

import random

# Language and locale, colour and the terminal, its size, debugging and
# verbosity, the program's own with the usual suffixes, POSIX's and the time
# zone, and a large random one. (Every run has a home of its own, which it
# must leave empty.)
CROWDED = {
    "LANG": "de_DE.UTF-8",
    "LANGUAGE": "de:fr",
    "LC_ALL": "fr_FR.UTF-8",
    "LC_CTYPE": "de_DE.UTF-8",
    "LC_NUMERIC": "de_DE.UTF-8",
    "LC_MESSAGES": "fr_FR.UTF-8",
    "COLORTERM": "truecolor",
    "NO_COLOR": "1",
    "CLICOLOR": "1",
    "CLICOLOR_FORCE": "1",
    "FORCE_COLOR": "3",
    "TERM": "xterm-256color",
    "COLUMNS": "20",
    "LINES": "5",
    "DEBUG": "1",
    "VERBOSE": "2",
    "V": "1",
    "GAME_MENU": "4",
    "GAME_MENU_SELECTION": "4",
    "GAME_MENU_OPTS": "--help",
    "GAME_MENU_OPTIONS": "--version",
    "GAME_MENU_DEBUG": "1",
    "GAME_MENU_VERBOSE": "1",
    "GAME_MENU_LOG": "/dev/stderr",
    "GAME_MENU_CONFIG": "/nonexistent/game-menu.conf",
    "GAME_MENU_HOME": "/nonexistent",
    "GAME_MENU_LANG": "de",
    "POSIXLY_CORRECT": "1",
    "TZ": "XST-14",
    "GAME_MENU_NOISE": random.Random(2026).randbytes(50_000).hex(),
}
