"""Reads a datagram socket on a thread of its own until closed."""

import socket
import threading
import time


class DatagramReader:
    """Calls `handle(datagram, arrival time)` for every datagram `receive(sock)`
    returns (None: skip it); polls every 0.1 s for the close."""

    def __init__(self, sock, handle, receive=lambda sock: sock.recv(65536)):
        self._socket = sock
        self._socket.settimeout(0.1)
        self._handle = handle
        self._receive = receive
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def close(self):
        self._stopping.set()
        self._thread.join()
        self._socket.close()

    def _run(self):
        while not self._stopping.is_set():
            try:
                datagram = self._receive(self._socket)
            except socket.timeout:
                continue
            if datagram is not None:
                self._handle(datagram, time.monotonic())
