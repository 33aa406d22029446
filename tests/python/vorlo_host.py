"""A Python host for the vorlo module, driven by lines on standard input.

Arguments NAME=NUMBER are passed to Server() as keywords, e.g. max_sessions=2.

  stop    stops the server
  second  starts a second, independent Server in this process
At the end of input the host exits.
"""

import sys

import vorlo

limits = {name: int(value) for name, value in (arg.split("=", 1) for arg in sys.argv[1:])}
server = vorlo.Server(**limits)
server.start()
others = []
for line in sys.stdin:
    command = line.strip()
    if command == "stop":
        server.stop()
    elif command == "second":
        other = vorlo.Server()
        other.start()
        others.append(other)
