// Reads what the page drew on its canvases, as a person would see it.

/** Each band bar's height on the spectrum canvas, as a fraction of the canvas height. */
export function barLevels(page) {
  return page.getByTestId("bands").evaluate((canvas) => {
    const { width, height } = canvas;
    const pixels = canvas.getContext("2d").getImageData(0, 0, width, height).data;
    const background = [...pixels.slice(0, 3)];
    const bands = 24;
    return Array.from({ length: bands }, (_, band) => {
      const x = Math.floor(((band + 0.5) * width) / bands);
      let top = height;
      while (top > 0) {
        const at = ((top - 1) * width + x) * 4;
        if (background.every((value, channel) => pixels[at + channel] === value)) {
          break;
        }
        top -= 1;
      }
      return (height - top) / height;
    });
  });
}

/** The pixels a lights preview shows, three bytes each, in strip order. */
export function previewPixels(preview) {
  return preview.evaluate((canvas) => {
    const { width, height } = canvas;
    const rgba = canvas.getContext("2d").getImageData(0, 0, width, height).data;
    return Array.from({ length: width * height }, (_, pixel) => [...rgba.slice(pixel * 4, pixel * 4 + 3)]).flat();
  });
}
