import { create } from "@bufbuild/protobuf";
import { ConnectError } from "@connectrpc/connect";
import { analyzerKind, type Controller } from "./controller";
import { byTestId, element, showError } from "./dom";
import { EFFECTS } from "./effects";
import { explainFailure } from "./errors";
import { LightsEffect, LightsSchema, NetworkLights_Protocol, type Lights, type SessionInfo } from "./gen/remote_pb";
import type { SetupMemory } from "./setup_memory";

type Kind = "ddp" | "e131" | "serial";

const DEFAULT_PORTS: Record<Exclude<Kind, "serial">, string> = { ddp: "4048", e131: "5568" };

/** The form that connects lights, serial or on the network, to the session's spectrum. */
export class LightsForm {
  private readonly form = byTestId<HTMLFormElement>("lights-form");
  private readonly error = byTestId("lights-error");
  private readonly submit = byTestId<HTMLButtonElement>("connect-lights");
  private readonly host = byTestId<HTMLInputElement>("host");
  private readonly port = byTestId<HTMLInputElement>("port");
  private readonly effect = byTestId<HTMLSelectElement>("effect");
  private readonly brightness = byTestId<HTMLInputElement>("brightness");
  private readonly brightnessShown = byTestId("brightness-shown");
  private session: SessionInfo | undefined;

  constructor(
    private readonly controller: Controller,
    private readonly memory: SetupMemory,
    private readonly changed: () => Promise<void>,
  ) {
    this.effect.replaceChildren(
      ...EFFECTS.map(({ effect, words }) => element("option", { value: String(effect) }, words)),
    );
    this.form.addEventListener("change", () => this.showKind());
    this.brightness.addEventListener("input", () => {
      this.brightnessShown.textContent = `${this.brightness.value} %`;
    });
    this.port.addEventListener("input", () => this.port.setCustomValidity(""));
    this.form.addEventListener("submit", (event) => {
      event.preventDefault();
      void this.connect();
    });
    this.showKind();
  }

  showSession(session: SessionInfo | undefined): void {
    this.session = session;
  }

  private kind(): Kind {
    return (new FormData(this.form).get("kind") as Kind | null) ?? "ddp";
  }

  /** Shows the fields of the chosen kind only; hidden ones are disabled so they are neither checked nor sent. */
  private showKind(): void {
    const kind = this.kind();
    for (const part of this.form.querySelectorAll<HTMLElement>("[data-kind]")) {
      const shown = part.dataset.kind?.split(" ").includes(kind) ?? false;
      part.hidden = !shown;
      for (const field of part.querySelectorAll<HTMLInputElement>("input")) {
        field.disabled = !shown;
      }
    }
    this.host.required = kind === "ddp";
    this.host.placeholder = kind === "e131" ? "empty: multicast" : "192.168.1.50";
    byTestId<HTMLInputElement>("serial-port").required = kind === "serial";
    if (kind !== "serial") {
      this.port.placeholder = DEFAULT_PORTS[kind];
    }
    // The serial controller shows one colour on all its LEDs.
    for (const option of this.effect.options) {
      option.disabled = kind === "serial" && Number(option.value) !== LightsEffect.LEVEL;
    }
    if (this.effect.selectedOptions[0]?.disabled) {
      this.effect.value = String(LightsEffect.LEVEL);
    }
  }

  private lights(kind: Kind): Lights {
    const value = (name: string) => String(new FormData(this.form).get(name) ?? "").trim();
    const common = {
      effect: Number(this.effect.value) as LightsEffect,
      brightness: Number(this.brightness.value) / 100,
    };
    if (kind === "serial") {
      return create(LightsSchema, {
        ...common,
        serialPort: value("serial"),
        strips: [{ numLights: Number(value("leds")), pin: Number(value("pin")) }],
      });
    }
    return create(LightsSchema, {
      ...common,
      network: {
        protocol: kind === "ddp" ? NetworkLights_Protocol.DDP : NetworkLights_Protocol.E131,
        host: value("host"),
        port: value("port") === "" ? 0 : Number(value("port")),
        pixelCount: Number(value("pixels")),
        universe: kind === "e131" ? Number(value("universe")) : 0,
      },
    });
  }

  private async connect(): Promise<void> {
    const port = this.port.value.trim();
    const portNumber = Number(port);
    this.port.setCustomValidity(
      port === "" || (Number.isInteger(portNumber) && portNumber >= 1 && portNumber <= 65535)
        ? ""
        : "A port is a whole number from 1 to 65535; leave it empty for the usual one.",
    );
    if (!this.form.reportValidity()) {
      return;
    }
    const before = this.session;
    const analyzer = before?.analyzers.find((candidate) => analyzerKind(candidate) === "spectral");
    if (analyzer === undefined) {
      showError(
        this.error,
        "Could not connect the lights: they follow the spectrum of a sound source, and none runs. Start a source with its spectrum first.",
      );
      return;
    }
    const kind = this.kind();
    const lights = this.lights(kind);
    this.submit.disabled = true;
    showError(this.error, undefined);
    try {
      await this.controller.connectLights(lights, analyzer);
      this.memory.noteLightsRequest(lights, before);
      await this.changed();
    } catch (error) {
      // A server from before network lights reads the request as serial lights without a port.
      const tooOld = kind !== "serial" && ConnectError.from(error).rawMessage === "missing light serial connection port";
      showError(
        this.error,
        tooOld
          ? "Could not connect the lights: the vorlo on the server cannot drive network lights yet. Update vorlo on the server."
          : explainFailure("connect the lights", error),
      );
    } finally {
      this.submit.disabled = false;
    }
  }
}
