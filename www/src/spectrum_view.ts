import { byTestId, element } from "./dom";
import { drawNextFrame } from "./frames";
import { bandCentres, frequencyLabel } from "./frequencies";

/** Spectral results carry this many bands; the picture starts out with this count. */
const DEFAULT_BAND_COUNT = 24;
// At most this many frequency labels, so they never crowd a phone screen.
const MAX_LABELS = 7;
const GAP_CSS_PX = 2;

/** The bands on a canvas, redrawn once a frame from the newest levels, with their frequencies underneath. */
export class SpectrumView {
  private readonly canvas = byTestId<HTMLCanvasElement>("bands");
  private readonly labels = byTestId("frequency-labels");
  private readonly context: CanvasRenderingContext2D;
  private levels: readonly number[] = new Array<number>(DEFAULT_BAND_COUNT).fill(0);
  private labelledCount = 0;
  private fill: CanvasGradient | undefined;
  private readonly draw = () => this.paint();

  constructor() {
    const context = this.canvas.getContext("2d", { alpha: false });
    if (context === null) {
      throw new Error("this browser cannot draw on a canvas");
    }
    this.context = context;
    new ResizeObserver(([entry]) => {
      const box = entry.devicePixelContentBoxSize?.[0];
      const ratio = devicePixelRatio;
      this.canvas.width = box?.inlineSize ?? Math.round(entry.contentRect.width * ratio);
      this.canvas.height = box?.blockSize ?? Math.round(entry.contentRect.height * ratio);
      this.fill = undefined;
      drawNextFrame(this.draw);
    }).observe(this.canvas);
    this.label(DEFAULT_BAND_COUNT);
  }

  /** Takes the newest band levels (0 to 1); they are drawn in the next frame. */
  show(levels: readonly number[]): void {
    this.levels = levels;
    drawNextFrame(this.draw);
  }

  clear(): void {
    this.show(new Array<number>(this.levels.length).fill(0));
  }

  private paint(): void {
    const { width, height } = this.canvas;
    const context = this.context;
    const count = this.levels.length;
    if (count !== this.labelledCount) {
      this.label(count);
    }
    this.fill ??= this.gradient(height);
    context.fillStyle = "#14181e";
    context.fillRect(0, 0, width, height);
    if (count === 0) {
      return;
    }
    const gap = Math.round(GAP_CSS_PX * devicePixelRatio);
    const barWidth = (width - gap * (count - 1)) / count;
    context.fillStyle = this.fill;
    for (let band = 0; band < count; band += 1) {
      const barHeight = Math.round(unit(this.levels[band]) * height);
      const left = Math.round(band * (barWidth + gap));
      const right = Math.round(band * (barWidth + gap) + barWidth);
      context.fillRect(left, height - barHeight, right - left, barHeight);
    }
  }

  private gradient(height: number): CanvasGradient {
    const gradient = this.context.createLinearGradient(0, height, 0, 0);
    gradient.addColorStop(0, "#3b82f6");
    gradient.addColorStop(0.6, "#a855f7");
    gradient.addColorStop(1, "#f43f5e");
    return gradient;
  }

  /** Labels every few bands with its centre frequency, placed under the band's bar. */
  private label(count: number): void {
    this.labelledCount = count;
    this.labels.style.setProperty("--bands", String(Math.max(count, 1)));
    const every = Math.max(1, Math.ceil(count / MAX_LABELS));
    const centres = bandCentres(count);
    const marks = centres.flatMap((hz, band) =>
      band % every === 0
        ? [element("span", { style: `grid-column: ${band + 1}` }, band === 0 ? `${frequencyLabel(hz)} Hz` : frequencyLabel(hz))]
        : [],
    );
    this.labels.replaceChildren(...marks);
  }
}

export function unit(value: number): number {
  return Number.isFinite(value) ? Math.min(Math.max(value, 0), 1) : 0;
}
