"""Ending a viewer's subscriptions to an analyzer."""

import time

import grpc
import pytest

import remote_pb2
from rpc import ViewerStream, identity, render_analyzer, subscription


def spectral_indices(viewer, since=0.0):
    return [u.index for u in viewer.analysis_updates(since) if u.result.HasField("spectral")]


def test_unsubscribe_ends_every_subscription_of_that_viewer_to_that_analyzer(open_session, channel):
    session = open_session()
    spectral = session.controller.add_analyzer("spectral", session.input)
    viewer = session.viewer
    other = ViewerStream(channel, identity(session.token, "other viewer"))
    try:
        session.controller.subscribe(viewer.instance_id, spectral)
        session.controller.subscribe(viewer.instance_id, spectral)
        session.controller.subscribe(other.instance_id, spectral)
        time.sleep(1.0)
        assert len(spectral_indices(viewer)) > 2 * 40

        session.controller.unsubscribe(viewer.instance_id, spectral)
        answered = time.monotonic()
        time.sleep(1.0)
        # Results already on their way when the answer came may still arrive;
        # none is made after it.
        assert spectral_indices(viewer, since=answered + 0.1) == []
        assert len(spectral_indices(other, since=answered + 0.1)) > 40

        with pytest.raises(grpc.RpcError) as refused:
            session.controller.unsubscribe(viewer.instance_id, spectral)
        assert refused.value.code() == grpc.StatusCode.NOT_FOUND
        assert refused.value.details() == (f'no subscription of viewer instance "{viewer.instance_id}" '
                                           f"to audio analyzer {render_analyzer(spectral)} found")

        # A new subscription counts from 0 again.
        resubscribed = time.monotonic()
        session.controller.subscribe(viewer.instance_id, spectral)
        time.sleep(0.5)
        again = spectral_indices(viewer, since=resubscribed)
        assert again and again == list(range(len(again)))
    finally:
        other.close()


def test_unsubscribe_refuses_what_subscribe_refuses_in_the_same_words(open_session):
    session = open_session()
    spectral = session.controller.add_analyzer("spectral", session.input)
    stub = session.controller.stub
    viewer_id = session.viewer.instance_id
    unknown_analyzer = remote_pb2.AudioAnalyzerDescriptor()
    unknown_analyzer.CopyFrom(spectral)
    unknown_analyzer.name = "NoSuchAnalyzer"
    cases = [
        ("no identity", (), subscription(viewer_id, spectral)),
        ("unknown session", identity("zzzz"), subscription(viewer_id, spectral)),
        ("no instance id", identity(session.token),
         remote_pb2.SubscribeToAudioAnalyzerRequest(audio_analyzer_descriptor=spectral)),
        ("no analyzer", identity(session.token),
         remote_pb2.SubscribeToAudioAnalyzerRequest(instance_id=remote_pb2.InstanceId(id=viewer_id))),
        ("unknown analyzer", identity(session.token), subscription(viewer_id, unknown_analyzer)),
        ("unknown viewer", identity(session.token), subscription("nobody", spectral)),
    ]
    for case, metadata, request in cases:
        answers = []
        for call in (stub.SubscribeToAudioAnalyzer, stub.UnsubscribeFromAudioAnalyzer):
            with pytest.raises(grpc.RpcError) as refused:
                call(request, metadata=metadata)
            answers.append((refused.value.code(), refused.value.details()))
        assert answers[0] == answers[1], case
        assert answers[0][0] in (grpc.StatusCode.INVALID_ARGUMENT, grpc.StatusCode.NOT_FOUND), case
