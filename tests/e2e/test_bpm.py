"""Tempo detection end to end: a click track played into the captured sink
comes back as BPM results on a viewer's stream. In a file of its own: the BPM
analyzer keeps a core busy for as long as its server runs."""

import time


def test_bpm_results_match_the_tempo_of_a_click_track(server, open_session, player, sounds):
    session = open_session()
    spectral = session.controller.add_analyzer("spectral", session.input)
    bpm = session.controller.add_analyzer("bpm", session.input)
    analyzing_since = time.monotonic()
    assert (spectral.name, bpm.name) == ("SpectralAnalyzer", "BpmDetectionAnalyzer")
    assert spectral.input == bpm.input == session.input
    session.controller.subscribe(session.viewer.instance_id, spectral)
    session.controller.subscribe(session.viewer.instance_id, bpm)

    player.play(sounds["clicks 100 BPM"])
    playing_since = time.monotonic()
    # The detector looks at the last ten seconds; give it those and a margin.
    time.sleep(13.0)
    updates = session.viewer.analysis_updates()

    by_kind = {"spectral": [], "bpm": []}
    for update in updates:
        by_kind[update.result.WhichOneof("result")].append(update)
    # Each subscription numbers its own results.
    for kind, results in by_kind.items():
        assert [u.index for u in results] == list(range(len(results))), kind
    assert all(u.result.window_size == 441000 for u in by_kind["bpm"])

    # Once the window holds only clicks, every guess is the track's tempo.
    full_window = [u for u in by_kind["bpm"] if u.received_at >= playing_since + 11.0]
    assert full_window, "no BPM result with a full window of clicks"
    assert {u.result.bpm.bpm for u in full_window} == {100.0}

    # About 60 guesses a second, logged bounded: each tempo's line once, then
    # at most one count of its repeats a second.
    seconds = time.monotonic() - analyzing_since
    guessed = [line for line in server.stdout().splitlines() if line.startswith("guessed ")]
    assert "guessed 100 BPM" in guessed
    assert any(line.startswith("guessed 100 BPM repeated ") for line in guessed)
    for tempo in {line.split(" repeated ")[0] for line in guessed}:
        assert sum(1 for line in guessed if line.split(" repeated ")[0] == tempo) <= seconds + 2, tempo
