import { LightsEffect } from "./gen/remote_pb";

/** The light effects, in the order the form offers them, with what a person reads. */
export const EFFECTS: readonly { effect: LightsEffect; words: string }[] = [
  { effect: LightsEffect.SPECTRUM, words: "Spectrum along the strip" },
  { effect: LightsEffect.LEVEL, words: "One colour on every pixel" },
  { effect: LightsEffect.SCROLL, words: "Colour trail" },
  { effect: LightsEffect.ENERGY, words: "Loudness bar from the middle" },
];

export function effectWords(effect: LightsEffect): string {
  return EFFECTS.find((entry) => entry.effect === effect)?.words ?? "an unknown effect";
}
