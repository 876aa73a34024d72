"""The test windows run until their standard input closes (the test ends them so)."""

import sys

from gi.repository import GLib


def quit_when_stdin_closes(quit):
    """Calls `quit` once standard input closes or brings anything."""

    def on_stdin(_channel, _condition):
        quit()
        return False

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.HUP | GLib.IOCondition.IN, on_stdin)
