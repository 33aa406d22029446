// Drawing happens once per display frame, from whatever is newest then:
// results that arrive faster than the display shows them replace each other
// instead of queueing up.

const pending = new Set<() => void>();
let requested = false;

/** Runs `draw` in the next animation frame, once however often it is asked for before then. */
export function drawNextFrame(draw: () => void): void {
  pending.add(draw);
  if (!requested) {
    requested = true;
    requestAnimationFrame(runFrame);
  }
}

function runFrame(): void {
  requested = false;
  const draws = [...pending];
  pending.clear();
  for (const draw of draws) {
    draw();
  }
}
