"""A Python host for the vorlo module, driven by lines on standard input.

  stop    stops the server
  second  starts a second, independent Server in this process
At the end of input the host exits.
"""

import sys

import vorlo

server = vorlo.Server()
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
