import type { Controller } from "./controller";
import { inputName } from "./descriptors";
import { byTestId, element, showError, showRows, type Row } from "./dom";
import { effectWords } from "./effects";
import { explainFailure } from "./errors";
import { LightsState, type AudioDevice, type LightsFrame, type LightsInfo, type SessionInfo } from "./gen/remote_pb";
import { describeTarget } from "./lights_target";
import { StripPreview } from "./strip_preview";

/** The session's lights connections: their state in words, a live preview of each, and a way to disconnect them. */
export class LightsPanel {
  private readonly list = byTestId("lights");
  private readonly previewNote = byTestId("preview-note");
  private readonly rows = new Map<string, LightsRow>();
  private devices: readonly AudioDevice[] = [];

  constructor(
    private readonly controller: Controller,
    private readonly changed: () => Promise<void>,
  ) {}

  showSession(session: SessionInfo | undefined, devices: readonly AudioDevice[]): void {
    this.devices = devices;
    showRows(this.list, this.rows, session?.lights ?? [], (info) => info.target, (info) => new LightsRow(info.target, this));
  }

  showFrame(frame: LightsFrame): void {
    this.rows.get(frame.target)?.preview.show(frame.rgb);
  }

  previewUnavailable(): void {
    this.previewNote.hidden = false;
  }

  inputNameOf(info: LightsInfo): string {
    return inputName(info.analyzer?.input, this.devices);
  }

  async disconnect(target: string): Promise<void> {
    await this.controller.disconnectLights(target);
    await this.changed();
  }
}

class LightsRow implements Row<LightsInfo> {
  readonly root: HTMLElement;
  readonly preview = new StripPreview();
  private readonly state = element("p", { class: "state", "data-testid": "lights-state" });
  private readonly detail = element("p", { class: "detail" });
  private readonly error = element("p", { class: "error", role: "alert", hidden: "" });

  constructor(
    target: string,
    private readonly panel: LightsPanel,
  ) {
    const disconnect = element("button", { type: "button", class: "quiet", "data-testid": "disconnect-lights" }, "Disconnect");
    disconnect.addEventListener("click", async () => {
      disconnect.disabled = true;
      showError(this.error, undefined);
      try {
        await panel.disconnect(target);
      } catch (error) {
        showError(this.error, explainFailure("disconnect the lights", error));
      } finally {
        disconnect.disabled = false;
      }
    });
    this.root = element(
      "li",
      { class: "item", "data-testid": "lights-item" },
      element("div", { class: "item-head" }, element("strong", { "data-testid": "lights-target" }, describeTarget(target)), disconnect),
      this.state,
      this.detail,
      this.preview.canvas,
      this.error,
    );
  }

  update(info: LightsInfo): void {
    this.state.dataset.state = (LightsState[info.state] ?? "unknown").replace("LIGHTS_", "").toLowerCase();
    this.state.textContent = stateWords(info);
    this.detail.textContent = `${effectWords(info.effect)} · ${info.pixelCount} pixels · follows ${this.panel.inputNameOf(info)}`;
  }
}

function stateWords(info: LightsInfo): string {
  switch (info.state) {
    case LightsState.LIGHTS_STARTING:
      return "Starting…";
    case LightsState.LIGHTS_RUNNING:
      return `Running · ${info.framesSent.toLocaleString("en")} frames sent`;
    case LightsState.LIGHTS_FAILED: {
      const advice = info.target.startsWith("serial:")
        ? "Check the cable and the port name, then disconnect and connect again."
        : "Check that the lights are on and reachable from the server, then disconnect and connect again.";
      const reason = info.error === "" ? "no reason given" : info.error.replace(/\.$/, "");
      return `Failed: ${reason}. ${advice}`;
    }
    case LightsState.LIGHTS_STOPPED:
      return "Stopped";
    default:
      return "In an unknown state";
  }
}
