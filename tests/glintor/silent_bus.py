#!/usr/bin/python3
"""A Unix socket that listens and never answers, as a stopped bus daemon's does.

Argument: the socket's path and its listen backlog. Prints "ready" once it listens,
then serves commands read from standard input, one per line, each answered with one
line:
  fill    connects to itself without blocking until the listen queue is full, keeps
          those connections open and prints how many it made;
  accept  takes every connection waiting in the queue, closes them and prints how
          many there were.
It ends when its standard input closes."""

import errno
import socket
import sys

path = sys.argv[1]
backlog = int(sys.argv[2]) if len(sys.argv) > 2 else 16

listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
listener.listen(backlog)
listener.setblocking(False)
own = []
print("ready", flush=True)

for line in sys.stdin:
    command = line.strip()
    if command == "fill":
        made = 0
        while True:
            client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            client.setblocking(False)
            try:
                client.connect(path)
            except OSError as error:
                client.close()
                if error.errno in (errno.EAGAIN, errno.EWOULDBLOCK):
                    break
                raise
            own.append(client)
            made += 1
        print(made, flush=True)
    elif command == "accept":
        taken = 0
        while True:
            try:
                connection, _ = listener.accept()
            except BlockingIOError:
                break
            connection.close()
            taken += 1
        for client in own:
            client.close()
        own.clear()
        print(taken, flush=True)
