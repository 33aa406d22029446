import { ANALYZER_KINDS, analyzerKind, type AnalyzerKind, type Controller } from "./controller";
import { inputKey, inputName, sameInput, whyInputStopped } from "./descriptors";
import { byTestId, element, showError, showRows, type Row } from "./dom";
import { explainFailure, isUnimplemented } from "./errors";
import type { Follower } from "./follow";
import type { AudioDevice, AudioInputDescriptor, SessionInfo } from "./gen/remote_pb";
import { buildSetup, type Setup } from "./setup";

const KIND_WORDS: Record<AnalyzerKind, string> = { spectral: "Spectrum", bpm: "Tempo (BPM)" };
const ANALYSIS_WORDS: Record<AnalyzerKind, string> = { spectral: "the spectrum", bpm: "the tempo" };

/** What the page needs from the rest of it to start and stop sources. */
export interface SourceActions {
  controller: Controller;
  follower: Follower;
  /** What the session runs now, lights requests included, to carry lights over to another device. */
  currentSetup(session: SessionInfo): Setup;
  /** Reads the session listing again and shows it. */
  changed(): Promise<void>;
}

/** The capture device picker, and the session's inputs with their analyzers, each to stop or change. */
export class SourcesPanel {
  private readonly list = byTestId("inputs");
  private readonly form = byTestId<HTMLFormElement>("source-form");
  private readonly device = byTestId<HTMLSelectElement>("device");
  private readonly deviceHint = byTestId("device-hint");
  private readonly start = byTestId<HTMLButtonElement>("start-source");
  private readonly wanted: Record<AnalyzerKind, HTMLInputElement> = {
    spectral: byTestId<HTMLInputElement>("want-spectral"),
    bpm: byTestId<HTMLInputElement>("want-bpm"),
  };
  private readonly error = byTestId("source-error");
  private readonly rows = new Map<string, InputRow>();
  private session: SessionInfo | undefined;
  devices: AudioDevice[] = [];

  constructor(private readonly actions: SourceActions) {
    this.form.addEventListener("submit", (event) => {
      event.preventDefault();
      void this.startOrSwitch();
    });
    this.showDevices();
  }

  /** Asks the server which capture devices it has; without an answer the server's default device is offered. */
  async loadDevices(): Promise<void> {
    try {
      this.devices = await this.actions.controller.listDevices();
      this.showDeviceHint(this.devices.length === 0 ? "The server found no capture device." : undefined);
    } catch (error) {
      this.devices = [];
      this.showDeviceHint(
        isUnimplemented(error)
          ? "The vorlo on the server cannot list its devices; it captures from its default device. Update vorlo on the server to choose."
          : explainFailure("list the server's capture devices", error),
      );
    }
    this.showDevices();
  }

  showSession(session: SessionInfo | undefined): void {
    this.session = session;
    const inputs = session?.inputs ?? [];
    showRows(
      this.list,
      this.rows,
      inputs.map((input) => ({ input, session, devices: this.devices })),
      ({ input }) => inputKey(input),
      ({ input }) => new InputRow(input, this.actions),
    );
    this.start.textContent = inputs.length === 0 ? "Start" : "Switch to this device";
  }

  private showDeviceHint(hint: string | undefined): void {
    this.deviceHint.textContent = hint ?? "";
    this.deviceHint.hidden = hint === undefined;
  }

  private showDevices(): void {
    const running = this.session?.inputs[0]?.device;
    // Inside its group a monitor needs no more words than its own description.
    const option = (device: AudioDevice) => {
      const words = device.description === "" ? device.name : device.description;
      const details = `${device.sampleRate} Hz, ${device.channels} channel${device.channels === 1 ? "" : "s"}`;
      return element("option", { value: device.name, title: details }, device.isDefault ? `${words} (default)` : words);
    };
    const groups: [string, AudioDevice[]][] = [
      ["Microphones and line inputs", this.devices.filter((device) => !device.isMonitor)],
      ["What this machine plays", this.devices.filter((device) => device.isMonitor)],
    ];
    this.device.replaceChildren(
      ...(this.devices.length === 0 ? [element("option", { value: "" }, "The server's default device")] : []),
      ...groups
        .filter(([, devices]) => devices.length > 0)
        .map(([label, devices]) => element("optgroup", { label }, ...devices.map(option))),
    );
    const chosen =
      this.devices.find((device) => device.name === running) ?? this.devices.find((device) => device.isDefault);
    if (chosen !== undefined) {
      this.device.value = chosen.name;
    }
  }

  private async startOrSwitch(): Promise<void> {
    const kinds = ANALYZER_KINDS.filter((kind) => this.wanted[kind].checked);
    const device = this.device.value;
    this.start.disabled = true;
    showError(this.error, undefined);
    const { controller, follower } = this.actions;
    const running = this.session?.inputs ?? [];
    let setup: Setup = { sources: [{ device, analyzers: kinds }], lights: [] };
    if (this.session !== undefined && running.length > 0) {
      // Switching: the lights follow the new device's spectrum.
      const lights = this.actions.currentSetup(this.session).lights.map((entry) => ({ ...entry, device }));
      setup = { ...setup, lights };
    }
    try {
      const problems = await buildSetup(controller, follower, setup, running);
      showError(this.error, problems.length === 0 ? undefined : problems.join("\n"));
    } finally {
      this.start.disabled = false;
      await this.actions.changed();
    }
  }
}

interface InputView {
  input: AudioInputDescriptor;
  session: SessionInfo | undefined;
  devices: readonly AudioDevice[];
}

/** One input: its device, its analyzers to turn on and off, a way to stop it, and to start it again once it stopped by itself. */
class InputRow implements Row<InputView> {
  readonly root: HTMLElement;
  private readonly name = element("strong", { "data-testid": "input-name" });
  private readonly stop = element("button", { type: "button", class: "quiet", "data-testid": "stop-input" }, "Stop");
  private readonly startAgain = element("button", { type: "button", "data-testid": "restart-input", hidden: "" }, "Start again");
  private readonly stopped = element("p", { class: "state", "data-state": "failed", "data-testid": "input-stopped", hidden: "" });
  private readonly playback = element("p", { class: "detail", hidden: "" });
  private readonly error = element("p", { class: "error", role: "alert", hidden: "" });
  private readonly toggles: Record<AnalyzerKind, HTMLInputElement>;
  private session: SessionInfo | undefined;

  constructor(
    private readonly input: AudioInputDescriptor,
    private readonly actions: SourceActions,
  ) {
    this.stop.addEventListener("click", () =>
      this.act(this.stop, "stop the source", () => this.actions.controller.removeInput(this.input)),
    );
    this.startAgain.addEventListener("click", () =>
      this.act(this.startAgain, "start the source again", () => this.buildAgain()),
    );
    const toggle = (kind: AnalyzerKind) => {
      const box = element("input", { type: "checkbox", "data-testid": `toggle-${kind}` });
      box.addEventListener("change", () => void this.toggle(kind, box));
      return box;
    };
    this.toggles = { spectral: toggle("spectral"), bpm: toggle("bpm") };
    this.root = element(
      "li",
      { class: "item", "data-testid": "input-item" },
      element("div", { class: "item-head" }, this.name, element("div", { class: "actions" }, this.startAgain, this.stop)),
      this.stopped,
      element(
        "div",
        { class: "toggles" },
        ...ANALYZER_KINDS.map((kind) =>
          element("label", {}, this.toggles[kind], ` ${KIND_WORDS[kind]}`),
        ),
      ),
      this.playback,
      this.error,
    );
  }

  update({ session, devices }: InputView): void {
    this.session = session;
    this.name.textContent = inputName(this.input, devices);
    const why = whyInputStopped(session, this.input);
    this.stopped.textContent = why === undefined ? "" : `Stopped by itself: ${why}`;
    this.stopped.hidden = why === undefined;
    this.startAgain.hidden = why === undefined;
    this.stop.textContent = why === undefined ? "Stop" : "Remove";
    for (const kind of ANALYZER_KINDS) {
      this.toggles[kind].checked = this.analyzer(kind) !== undefined;
      this.toggles[kind].disabled = why !== undefined;
    }
    const outputs = session?.outputs.filter((output) => sameInput(output.input, this.input)) ?? [];
    this.playback.textContent = `Played back on ${outputs.map((output) => output.device).join(", ")}`;
    this.playback.hidden = outputs.length === 0;
  }

  private analyzer(kind: AnalyzerKind) {
    return this.session?.analyzers.find(
      (analyzer) => analyzerKind(analyzer) === kind && sameInput(analyzer.input, this.input),
    );
  }

  /** The same device with the same analyses and the lights that followed it. */
  private async buildAgain(): Promise<string[]> {
    const { controller, follower, currentSetup } = this.actions;
    const kinds = ANALYZER_KINDS.filter((kind) => this.analyzer(kind) !== undefined);
    const lights = this.session === undefined ? [] : currentSetup(this.session).lights;
    const device = this.input.device;
    // A stopped input keeps its name until it is removed.
    await controller.removeInput(this.input);
    return buildSetup(controller, follower, {
      sources: [{ device, analyzers: kinds }],
      lights: lights.filter((entry) => entry.device === device),
    });
  }

  private async toggle(kind: AnalyzerKind, box: HTMLInputElement): Promise<void> {
    const { controller, follower } = this.actions;
    const running = this.analyzer(kind);
    if (box.checked && running === undefined) {
      await this.act(box, `start ${ANALYSIS_WORDS[kind]}`, async () => {
        const addedAt = Date.now();
        await follower.follow(await controller.addAnalyzer(kind, this.input), addedAt);
      });
    } else if (!box.checked && running !== undefined) {
      await this.act(box, `stop ${ANALYSIS_WORDS[kind]}`, () => controller.removeAnalyzer(running));
    }
  }

  /** Runs `work` with `control` disabled; shows why it failed, or the problems it returns. */
  private async act(
    control: HTMLInputElement | HTMLButtonElement,
    doing: string,
    work: () => Promise<void | string[]>,
  ): Promise<void> {
    control.disabled = true;
    showError(this.error, undefined);
    try {
      const problems = await work();
      if (problems !== undefined && problems.length > 0) {
        showError(this.error, problems.join("\n"));
      }
    } catch (error) {
      showError(this.error, explainFailure(doing, error));
    } finally {
      control.disabled = false;
      await this.actions.changed();
    }
  }
}
