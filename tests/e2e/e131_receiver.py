"""An E1.31 (streaming ACN) receiver, written from ANSI E1.31-2018.

A data packet, fields most significant byte first:
  root layer     0-1 preamble size 0x0010, 2-3 post-amble size 0, 4-15 "ASC-E1.17\\0\\0\\0",
                 16-17 flags (0x7) and length from octet 16, 18-21 vector 4, 22-37 CID
  framing layer  38-39 flags and length from octet 38, 40-43 vector 2, 44-107 source name
                 (UTF-8, null padded), 108 priority, 109-110 synchronization address,
                 111 sequence number, 112 options (0x40 Stream_Terminated, 0x80 preview),
                 113-114 universe
  DMP layer      115-116 flags and length from octet 115, 117 vector 2, 118 address and
                 data type 0xa1, 119-120 first property address 0, 121-122 increment 1,
                 123-124 property value count, 125 DMX start code, 126.. slots
"""

import socket
import struct
import threading
from dataclasses import dataclass

from datagram_reader import DatagramReader

STREAM_TERMINATED = 0x40


@dataclass
class E131Packet:
    received_at: float
    cid: bytes
    source_name: str
    priority: int
    sequence: int
    options: int
    universe: int
    start_code: int
    slots: bytes

    @property
    def terminated(self):
        return bool(self.options & STREAM_TERMINATED)


def parse(datagram, received_at):
    size = len(datagram)
    preamble, postamble, identifier = struct.unpack(">HH12s", datagram[:16])
    assert (preamble, postamble, identifier) == (0x0010, 0, b"ASC-E1.17\0\0\0"), datagram[:16]
    root_flags_length, root_vector = struct.unpack(">HI", datagram[16:22])
    assert root_flags_length == 0x7000 | (size - 16) and root_vector == 4
    cid = datagram[22:38]
    framing_flags_length, framing_vector = struct.unpack(">HI", datagram[38:44])
    assert framing_flags_length == 0x7000 | (size - 38) and framing_vector == 2
    source_name = datagram[44:108].split(b"\0", 1)[0].decode("utf-8")
    priority, sync_address, sequence, options, universe = struct.unpack(">BHBBH", datagram[108:115])
    assert sync_address == 0
    dmp_flags_length, dmp_vector, address_type, first_address, increment, count = struct.unpack(
        ">HBBHHH", datagram[115:125])
    assert (dmp_flags_length, dmp_vector, address_type, first_address, increment) == (
        0x7000 | (size - 115), 2, 0xA1, 0, 1)
    assert count == size - 125
    return E131Packet(received_at, cid, source_name, priority, sequence, options, universe, datagram[125],
                      datagram[126:])


class E131Receiver:
    """Receives on 127.0.0.1 at a free port and records every packet."""

    def __init__(self, host="127.0.0.1"):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        sock.bind((host, 0))
        self.host, self.port = sock.getsockname()
        self._lock = threading.Lock()
        self._packets = []
        self._reader = DatagramReader(sock, self._record)

    def packets(self):
        with self._lock:
            return list(self._packets)

    def close(self):
        self._reader.close()

    def _record(self, datagram, received_at):
        packet = parse(datagram, received_at)
        with self._lock:
            self._packets.append(packet)
