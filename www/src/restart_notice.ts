import type { Controller } from "./controller";
import { byTestId, element, showError } from "./dom";
import type { Follower } from "./follow";
import { deviceLabel } from "./descriptors";
import { NetworkLights_Protocol, type AudioDevice, type SessionInfo } from "./gen/remote_pb";
import { describeTarget } from "./lights_target";
import { buildSetup, lightsOf, type Setup } from "./setup";
import type { SetupMemory } from "./setup_memory";

/** Tells that a restarted server lost the session's setup, and offers to build it again. */
export class RestartNotice {
  private readonly box = byTestId("restart-notice");
  private readonly text = byTestId("restart-text");
  private readonly list = byTestId("restart-setup");
  private readonly rebuild = byTestId<HTMLButtonElement>("rebuild");
  private readonly forget = byTestId<HTMLButtonElement>("forget-setup");
  private readonly error = byTestId("rebuild-error");
  private lost: Setup | undefined;
  private session: SessionInfo | undefined;

  constructor(
    private readonly controller: Controller,
    private readonly follower: Follower,
    private readonly memory: SetupMemory,
    private readonly changed: () => Promise<void>,
    private readonly devices: () => readonly AudioDevice[],
  ) {
    this.rebuild.addEventListener("click", () => void this.buildAgain());
    this.forget.addEventListener("click", () => {
      if (this.session !== undefined) {
        this.memory.forget(this.session);
      }
      this.lost = undefined;
      this.box.hidden = true;
    });
  }

  /** The page's session as now listed, and what it had before a restart if it lost that. */
  showSession(session: SessionInfo, lost: Setup | undefined): void {
    this.session = session;
    if (this.rebuild.disabled) {
      return;
    }
    if (lost === undefined) {
      // Built again from elsewhere, or started afresh: nothing left to offer.
      if (this.lost !== undefined) {
        this.lost = undefined;
        this.box.hidden = true;
      }
      return;
    }
    if (this.lost !== undefined) {
      return;
    }
    this.lost = lost;
    this.text.textContent =
      "The light server was restarted, and this session lost what it ran. Build it again as it was?";
    this.list.replaceChildren(...describeSetup(lost, this.devices()).map((line) => element("li", {}, line)));
    this.rebuild.hidden = false;
    this.forget.textContent = "Start fresh";
    this.box.hidden = false;
  }

  private async buildAgain(): Promise<void> {
    if (this.lost === undefined) {
      return;
    }
    this.rebuild.disabled = true;
    showError(this.error, undefined);
    let built = false;
    try {
      const problems = await buildSetup(this.controller, this.follower, this.lost);
      this.lost = undefined;
      built = problems.length === 0;
      if (!built) {
        this.text.textContent = "Part of the session could not be built again:";
        this.list.replaceChildren();
        this.rebuild.hidden = true;
        this.forget.textContent = "Close";
        showError(this.error, problems.join("\n"));
      }
    } finally {
      this.rebuild.disabled = false;
      await this.changed();
    }
    // Only once the panels show what was built: the notice never goes while they still look empty.
    if (built) {
      this.box.hidden = true;
    }
  }
}

function describeSetup(setup: Setup, devices: readonly AudioDevice[]): string[] {
  const analyses = { spectral: "spectrum", bpm: "tempo" } as const;
  return [
    ...setup.sources.map(({ device, analyzers }) => {
      const what = analyzers.map((kind) => analyses[kind]).join(" and ");
      return `Capture from ${deviceLabel(device, devices)}${what === "" ? "" : ` with ${what}`}`;
    }),
    ...setup.lights.map((entry) => {
      const lights = lightsOf(entry);
      if (lights.network === undefined) {
        return `Lights: ${describeTarget(`serial:${lights.serialPort}`)}`;
      }
      const { protocol, host, pixelCount } = lights.network;
      return `Lights: ${protocol === NetworkLights_Protocol.DDP ? "DDP" : "E1.31"} to ${host === "" ? "multicast" : host}, ${pixelCount} pixels`;
    }),
  ];
}
