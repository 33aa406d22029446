// The server's spectral analyzer spreads its bands evenly on the HTK mel
// scale between these frequencies; band i peaks at the (i + 1)-th of
// count + 2 evenly spaced points.
const LOWEST_HZ = 200;
const HIGHEST_HZ = 12_000;

const toMel = (hz: number) => 2595 * Math.log10(1 + hz / 700);
const toHz = (mel: number) => 700 * (10 ** (mel / 2595) - 1);

/** The centre frequency of every band, lowest first. */
export function bandCentres(count: number): number[] {
  const low = toMel(LOWEST_HZ);
  const step = (toMel(HIGHEST_HZ) - low) / (count + 1);
  return Array.from({ length: count }, (_, band) => toHz(low + step * (band + 1)));
}

/** A short label: "250", "1.2k", "11k". */
export function frequencyLabel(hz: number): string {
  if (hz < 1000) {
    return String(Math.round(hz / 10) * 10);
  }
  return `${(hz / 1000).toFixed(hz < 10_000 ? 1 : 0)}k`;
}
