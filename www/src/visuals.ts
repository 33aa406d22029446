import type { AudioAnalysisResult } from "./gen/audio_analysis_pb";
import type { SessionInfo } from "./gen/remote_pb";
import { byTestId } from "./dom";
import { Readouts } from "./readouts";
import { SpectrumView } from "./spectrum_view";

const LIVENESS_CHECK_MS = 500;

/** The sound part of the page: bands, peak, tempo, and a line saying why nothing moves when nothing does. */
export class Visuals {
  private readonly spectrum = new SpectrumView();
  private readonly readouts = new Readouts();
  private readonly hint = byTestId("visuals-hint");
  private wasLive = false;
  private session: SessionInfo | undefined;
  private problem: string | undefined;

  constructor() {
    setInterval(() => this.checkLiveness(), LIVENESS_CHECK_MS);
  }

  show(result: AudioAnalysisResult): void {
    switch (result.result.case) {
      case "spectral":
        this.spectrum.show(result.result.value.bands);
        this.readouts.showPeak(result.result.value.peak);
        break;
      case "bpm":
        this.readouts.showBpm(result.result.value.bpm);
        break;
    }
    if (!this.wasLive) {
      this.wasLive = true;
      this.showHint();
    }
  }

  /** What the session runs, so the hint can say what is missing. */
  showSession(session: SessionInfo | undefined): void {
    this.session = session;
    this.showHint();
  }

  /** Why the page cannot show the session's sound, in words; undefined once it can. */
  showProblem(problem: string | undefined): void {
    this.problem = problem;
    this.showHint();
  }

  private checkLiveness(): void {
    this.readouts.refresh();
    const live = this.readouts.isLive();
    if (this.wasLive && !live) {
      this.spectrum.clear();
    }
    if (live !== this.wasLive) {
      this.wasLive = live;
      this.showHint();
    }
  }

  private showHint(): void {
    let hint: string | undefined;
    const stopped = this.session?.stopped.find(({ node }) => node.case === "input");
    if (this.problem !== undefined) {
      hint = this.problem;
    } else if (this.wasLive) {
      hint = undefined;
    } else if (stopped !== undefined) {
      hint = `The sound source stopped by itself: ${stopped.reason}. Start it again below.`;
    } else if (this.session === undefined || this.session.inputs.length === 0) {
      hint = "Start a sound source below to see its spectrum.";
    } else if (this.session.analyzers.length === 0) {
      hint = "The source runs without analysis: turn on its spectrum below.";
    } else {
      hint = "Waiting for the analysis to reach this page…";
    }
    this.hint.textContent = hint ?? "";
    this.hint.hidden = hint === undefined;
  }
}
