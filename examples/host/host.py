"""Runs the vorlo light server until Ctrl-C.

Run from this folder: the server serves the frontend from ../../www/build.
"""
import signal
import threading

import vorlo


def main():
    server = vorlo.Server()
    server.start()
    stopped = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopped.set())
    try:
        stopped.wait()
    except KeyboardInterrupt:
        pass
    server.stop()


if __name__ == "__main__":
    main()
