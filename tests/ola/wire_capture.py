"""Every UDP datagram to one port seen on a network interface, caught with a
raw packet socket (root only): what a sender really put on the wire."""

import socket
import struct
import threading
import time

ETH_P_ALL = 0x0003


class UdpCapture:
    def __init__(self, interface, port):
        self._socket = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self._socket.bind((interface, 0))
        self._socket.settimeout(0.1)
        self._port = port
        self._lock = threading.Lock()
        self._datagrams = []  # (arrival time, destination address, payload)
        self._stopping = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def datagrams(self):
        with self._lock:
            return list(self._datagrams)

    def close(self):
        self._stopping.set()
        self._thread.join()
        self._socket.close()

    def _run(self):
        while not self._stopping.is_set():
            try:
                frame, (_, _, packet_type, _, _) = self._socket.recvfrom(65536)
            except socket.timeout:
                continue
            if packet_type == socket.PACKET_OUTGOING:
                continue  # on loopback every packet shows twice; keep the incoming copy
            datagram = self._udp(frame[14:])
            if datagram:
                with self._lock:
                    self._datagrams.append((time.monotonic(), *datagram))

    def _udp(self, ip):
        if len(ip) < 20 or ip[0] >> 4 != 4 or ip[9] != socket.IPPROTO_UDP:
            return None
        header = (ip[0] & 0x0F) * 4
        _, destination_port, length, _ = struct.unpack(">HHHH", ip[header:header + 8])
        if destination_port != self._port:
            return None
        return socket.inet_ntoa(ip[16:20]), ip[header + 8:header + length]
