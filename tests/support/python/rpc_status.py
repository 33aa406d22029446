"""The status of a gRPC call that is expected to fail."""

import grpc


def status_of(call):
    """(code, details) of a call expected to fail."""
    try:
        call()
    except grpc.RpcError as error:
        return error.code(), error.details()
    raise AssertionError("the call succeeded")
