import type { AudioAnalysisResult } from "./gen/audio_analysis_pb";
import { byTestId } from "./dom";
import type { Identity } from "./identity";

export type ConnectionState = "connecting" | "connected" | "waiting";

/** Spectral results carry this many bands; the bars start out at this count. */
const DEFAULT_BAND_COUNT = 24;

/** The viewer's part of the page: identity, connection state and analysis results. */
export class ViewerView {
  private readonly status = byTestId("status");
  private readonly sessionToken = byTestId("session-token");
  private readonly instanceId = byTestId("instance-id");
  private readonly heartbeatSeq = byTestId("heartbeat-seq");
  private readonly bandsContainer = byTestId("bands");
  private readonly peak = byTestId("peak");
  private readonly peakMeter = byTestId("peak-meter");
  private readonly bpm = byTestId("bpm");
  private bars: HTMLElement[] = [];

  constructor() {
    this.setBandCount(DEFAULT_BAND_COUNT);
  }

  showStatus(state: ConnectionState, detail?: string): void {
    this.status.dataset.state = state;
    this.status.textContent = detail === undefined ? state : `${state}: ${detail}`;
  }

  showIdentity(identity: Identity): void {
    this.sessionToken.textContent = identity.sessionToken;
    this.instanceId.textContent = identity.instanceId;
  }

  showHeartbeat(seq: bigint): void {
    this.heartbeatSeq.textContent = seq.toString();
  }

  showResult(result: AudioAnalysisResult): void {
    switch (result.result.case) {
      case "spectral": {
        const { bands, peak } = result.result.value;
        this.showBands(bands);
        this.peak.textContent = peak.toFixed(3);
        this.peakMeter.style.transform = `scaleX(${clampUnit(peak)})`;
        break;
      }
      case "bpm":
        this.bpm.textContent = result.result.value.bpm.toFixed(0);
        break;
    }
  }

  private showBands(levels: number[]): void {
    if (levels.length !== this.bars.length) {
      this.setBandCount(levels.length);
    }
    levels.forEach((level, i) => {
      this.bars[i].style.transform = `scaleY(${clampUnit(level)})`;
    });
  }

  private setBandCount(count: number): void {
    this.bars = Array.from({ length: count }, () => {
      const bar = document.createElement("div");
      bar.className = "band";
      return bar;
    });
    this.bandsContainer.replaceChildren(...this.bars);
  }
}

function clampUnit(value: number): number {
  return Number.isFinite(value) ? Math.min(Math.max(value, 0), 1) : 0;
}
