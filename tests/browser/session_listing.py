"""Prints the server's session listing as JSON, read with grpcio over HTTP/2:
what the server itself says runs, independent of the page.

  session_listing.py STUBS_DIR
"""

import sys

sys.path.insert(0, sys.argv[1])

import grpc  # noqa: E402
from google.protobuf import json_format  # noqa: E402

import remote_pb2  # noqa: E402
import remote_pb2_grpc  # noqa: E402

with grpc.insecure_channel("127.0.0.1:9000") as channel:
    sessions = remote_pb2_grpc.RemoteControllerStub(channel).GetSessions(remote_pb2.GetSessionsRequest(), timeout=10)
print(json_format.MessageToJson(sessions, preserving_proto_field_name=True))
