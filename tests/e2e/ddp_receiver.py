"""A DDP display on a UDP socket, written from the protocol's published description.

Header, 10 bytes (14 with a timecode), multi-byte fields most significant byte first:
  byte 0   flags: bits 7-6 version (1), bit 4 timecode, bit 3 storage, bit 2 reply,
           bit 1 query, bit 0 push (show the display buffer now)
  byte 1   bits 3-0 sequence number (1-15, 0 = not used)
  byte 2   data type: bit 7 customer defined, bits 5-3 type (1 = RGB), bits 2-0
           bits per element (3 = 8)
  byte 3   destination id (1 = the default output device)
  4-7      offset of the data in the display buffer, in bytes
  8-9      length of the data, in bytes
The display keeps a buffer, writes each packet's data at its offset and shows
the buffer when a packet carries the push flag.
"""

import socket
import struct
import threading
from dataclasses import dataclass

from datagram_reader import DatagramReader


@dataclass
class DdpPacket:
    received_at: float
    version: int
    push: bool
    timecode: bool
    sequence: int
    data_type: int
    destination: int
    offset: int
    data: bytes


def parse(datagram, received_at):
    flags, sequence, data_type, destination, offset, length = struct.unpack(">BBBBIH", datagram[:10])
    timecode = bool(flags & 0x10)
    header = 14 if timecode else 10
    data = datagram[header:header + length]
    assert len(data) == length, "a packet shorter than its length field"
    return DdpPacket(received_at, flags >> 6, bool(flags & 0x01), timecode, sequence & 0x0F, data_type,
                     destination, offset, data)


class DdpDisplay:
    """Receives on 127.0.0.1 (or `host`) at a free port; records packets and shown frames."""

    def __init__(self, pixel_count, host="127.0.0.1"):
        self.pixel_count = pixel_count
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        sock.bind((host, 0))
        self.host, self.port = sock.getsockname()
        self._buffer = bytearray(3 * pixel_count)
        self._lock = threading.Lock()
        self._packets = []
        self._frames = []  # (arrival time, shown bytes)
        self._reader = DatagramReader(sock, self._show)

    def packets(self):
        with self._lock:
            return list(self._packets)

    def frames(self, since=0.0):
        """The frames shown at or after `since` (a monotonic time), oldest first."""
        with self._lock:
            return [(at, frame) for at, frame in self._frames if at >= since]

    def close(self):
        self._reader.close()

    def _show(self, datagram, received_at):
        packet = parse(datagram, received_at)
        with self._lock:
            self._packets.append(packet)
            self._buffer[packet.offset:packet.offset + len(packet.data)] = packet.data
            if packet.push:
                self._frames.append((packet.received_at, bytes(self._buffer)))
