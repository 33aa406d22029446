import { element } from "./dom";
import { drawNextFrame } from "./frames";

// Long strips wrap into rows of this many pixels.
const MAX_COLUMNS = 120;

/**
 * One lights connection's pixels as they were sent, one canvas pixel per LED
 * (the browser scales them up without blending), redrawn once a frame from
 * the newest frame.
 */
export class StripPreview {
  readonly canvas = element("canvas", {
    class: "strip",
    "data-testid": "strip-preview",
    role: "img",
    "aria-label": "The colours the lights show now",
  });
  private readonly context: CanvasRenderingContext2D;
  private image: ImageData | undefined;
  private rgb: Uint8Array = new Uint8Array(0);
  private readonly draw = () => this.paint();

  constructor() {
    const context = this.canvas.getContext("2d");
    if (context === null) {
      throw new Error("this browser cannot draw on a canvas");
    }
    this.context = context;
  }

  /** Takes the newest frame: three bytes a pixel, red, green, blue. */
  show(rgb: Uint8Array): void {
    this.rgb = rgb;
    drawNextFrame(this.draw);
  }

  private paint(): void {
    const pixels = Math.floor(this.rgb.length / 3);
    if (pixels === 0) {
      return;
    }
    const columns = Math.min(pixels, MAX_COLUMNS);
    const rows = Math.ceil(pixels / columns);
    if (this.image === undefined || this.image.width !== columns || this.image.height !== rows) {
      this.canvas.width = columns;
      this.canvas.height = rows;
      this.canvas.style.setProperty("--rows", String(rows));
      this.image = this.context.createImageData(columns, rows);
    }
    const data = this.image.data;
    for (let pixel = 0; pixel < pixels; pixel += 1) {
      data[pixel * 4] = this.rgb[pixel * 3];
      data[pixel * 4 + 1] = this.rgb[pixel * 3 + 1];
      data[pixel * 4 + 2] = this.rgb[pixel * 3 + 2];
      data[pixel * 4 + 3] = 255;
    }
    this.context.putImageData(this.image, 0, 0);
  }
}
