import { byTestId } from "./dom";
import type { ConnectionState } from "./viewer";

/** The small indicator in the corner: a word and a dot, with the details on hover. */
export class ConnectionStatus {
  private readonly indicator = byTestId("status");

  show(state: ConnectionState, detail: string): void {
    this.indicator.dataset.state = state;
    this.indicator.textContent = state;
    this.indicator.title = detail;
  }
}
