"""Plays the LED microcontroller on the master side of a pseudo-terminal.

The server opens `port_path`, the slave side. The emulator answers CONNECT with
ALREADY_CONNECTED, echoes the strip configuration and acknowledges it, and
acknowledges every colour. Everything the host sends is recorded.
"""

import os
import select
import threading
import time
import tty

CONNECT = 0x00
ALREADY_CONNECTED = 0x01
INIT = 0x02
DATA = 0x03
ACK = 0x04


class LedFirmware:
    def __init__(self):
        self._master, self._slave = os.openpty()
        # Raw line: bytes pass unchanged and nothing is echoed by the terminal itself.
        tty.setraw(self._slave)
        self.port_path = os.ttyname(self._slave)
        self._lock = threading.Lock()
        self._received = bytearray()
        self._configuration = None  # (strip count, [(pin, num_lights), ...])
        self._colors = []
        self._color_times = []  # monotonic arrival time of each colour
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def received(self):
        """Every byte the host sent, in order."""
        with self._lock:
            return bytes(self._received)

    def configuration(self):
        with self._lock:
            return self._configuration

    def colors(self):
        """The colour triples received so far, in order."""
        with self._lock:
            return list(self._colors)

    def timed_colors(self):
        """(monotonic arrival time, colour triple) of the colours received so far."""
        with self._lock:
            return list(zip(self._color_times, self._colors))

    def close(self):
        self._stopping.set()
        self._thread.join()
        # The slave is held open until here so the line stays up whatever the host does.
        os.close(self._master)
        os.close(self._slave)

    def _run(self):
        try:
            while True:
                instruction = self._read(1)[0]
                if instruction == CONNECT:
                    self._send(ALREADY_CONNECTED)
                elif instruction == INIT:
                    self._answer_init()
                elif instruction == DATA:
                    color = tuple(self._read(3))
                    with self._lock:
                        self._colors.append(color)
                        self._color_times.append(time.monotonic())
                    self._send(ACK)
        except _Stopped:
            pass

    def _answer_init(self):
        count_bytes = self._read(4)
        self._send(*count_bytes)
        count = int.from_bytes(count_bytes, "little", signed=True)
        strips = []
        for _ in range(count):
            pin = self._read(1)
            self._send(*pin)
            lights = self._read(4)
            self._send(*lights)
            strips.append((int.from_bytes(pin, "little", signed=True), int.from_bytes(lights, "little", signed=True)))
        with self._lock:
            self._configuration = (count, strips)
        self._send(ACK)

    def _read(self, count):
        data = bytearray()
        while len(data) < count:
            if self._stopping.is_set():
                raise _Stopped()
            ready, _, _ = select.select([self._master], [], [], 0.1)
            if not ready:
                continue
            chunk = os.read(self._master, count - len(data))
            with self._lock:
                self._received += chunk
            data += chunk
        return bytes(data)

    def _send(self, *values):
        os.write(self._master, bytes(values))


class _Stopped(Exception):
    pass

