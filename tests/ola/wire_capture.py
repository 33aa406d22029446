"""Every UDP datagram to one port seen on a network interface, caught with a
raw packet socket (root only): what a sender really put on the wire."""

import socket
import struct
import threading

from datagram_reader import DatagramReader

ETH_P_ALL = 0x0003


class UdpCapture:
    def __init__(self, interface, port):
        sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        sock.bind((interface, 0))
        self._port = port
        self._lock = threading.Lock()
        self._datagrams = []  # (arrival time, destination address, payload)
        self._reader = DatagramReader(sock, self._record, receive=self._incoming_udp)

    def datagrams(self):
        with self._lock:
            return list(self._datagrams)

    def close(self):
        self._reader.close()

    def _record(self, datagram, received_at):
        with self._lock:
            self._datagrams.append((received_at, *datagram))

    def _incoming_udp(self, sock):
        frame, (_, _, packet_type, _, _) = sock.recvfrom(65536)
        if packet_type == socket.PACKET_OUTGOING:
            return None  # on loopback every packet shows twice; keep the incoming copy
        ip = frame[14:]
        if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != socket.IPPROTO_UDP:
            return None
        header = (ip[0] & 0x0F) * 4
        _, destination_port, length, _ = struct.unpack(">HHHH", ip[header:header + 8])
        if destination_port != self._port:
            return None
        return socket.inet_ntoa(ip[16:20]), ip[header + 8:header + length]
