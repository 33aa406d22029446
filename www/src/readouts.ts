import { byTestId } from "./dom";
import { drawNextFrame } from "./frames";
import { unit } from "./spectrum_view";

// A peak below this is silence (noise of an idle input stays under it).
const SOUND_LEVEL = 0.01;
// The tempo is shown only while sound was heard this recently: in silence the
// detector still names a tempo, which means nothing.
const SOUND_MEMORY_MS = 1_500;
// A result older than this is no longer shown.
const RESULT_MEMORY_MS = 2_000;
const PEAK_HOLD_MS = 1_000;
// Numbers change at most this often: faster is unreadable, and every text
// change costs the browser a layout.
const NUMBER_INTERVAL_MS = 100;
const PEAK_FALL_PER_S = 0.6;

/** The peak meter with its held maximum, and the tempo, drawn once a frame from the newest results. */
export class Readouts {
  private readonly peakText = byTestId("peak");
  private readonly peakFill = byTestId("peak-meter");
  private readonly peakHold = byTestId("peak-hold");
  private readonly bpmText = byTestId("bpm");
  private peak = 0;
  private peakAt = -Infinity;
  private heldPeak = 0;
  private heldAt = -Infinity;
  private soundAt = -Infinity;
  private bpm = 0;
  private bpmAt = -Infinity;
  private numbersAt = -Infinity;
  private readonly draw = () => this.paint();

  showPeak(peak: number): void {
    const now = performance.now();
    this.peak = peak;
    this.peakAt = now;
    if (peak >= SOUND_LEVEL) {
      this.soundAt = now;
    }
    drawNextFrame(this.draw);
  }

  showBpm(bpm: number): void {
    this.bpm = bpm;
    this.bpmAt = performance.now();
    drawNextFrame(this.draw);
  }

  /** Whether a result arrived recently enough to be on screen. */
  isLive(): boolean {
    return performance.now() - Math.max(this.peakAt, this.bpmAt) < RESULT_MEMORY_MS;
  }

  /** Re-evaluates what is still worth showing when no result comes to trigger it. */
  refresh(): void {
    drawNextFrame(this.draw);
  }

  private paint(): void {
    const now = performance.now();
    const peakFresh = now - this.peakAt < RESULT_MEMORY_MS;
    const peak = peakFresh ? unit(this.peak) : 0;
    let held = Math.max(0, this.heldPeak - (PEAK_FALL_PER_S * Math.max(0, now - this.heldAt - PEAK_HOLD_MS)) / 1000);
    if (peak >= held) {
      held = this.heldPeak = peak;
      this.heldAt = now;
    }
    this.peakFill.style.transform = `scaleX(${peak})`;
    this.peakHold.style.transform = `translateX(calc(${held * 100}cqw - ${held * 2}px))`;
    this.peakHold.style.opacity = held > 0 ? "1" : "0";

    if (now - this.numbersAt >= NUMBER_INTERVAL_MS) {
      this.numbersAt = now;
      const heard = now - this.soundAt < SOUND_MEMORY_MS;
      const bpmFresh = now - this.bpmAt < RESULT_MEMORY_MS;
      setText(this.peakText, peakFresh ? this.peak.toFixed(2) : "—");
      setText(this.bpmText, heard && bpmFresh ? this.bpm.toFixed(0) : "—");
      this.bpmText.title = heard ? "" : "The tempo shows while music plays";
    }
    if (held > 0) {
      // Let the held mark fall back even when no result comes.
      drawNextFrame(this.draw);
    }
  }
}

function setText(target: HTMLElement, text: string): void {
  if (target.textContent !== text) {
    target.textContent = text;
  }
}
