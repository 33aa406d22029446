import "./style.css";
import { controllerClient, viewerClient } from "./clients";
import { ConnectionStatus } from "./connection_status";
import { Controller } from "./controller";
import { Follower } from "./follow";
import { startingIdentity, type Identity } from "./identity";
import { LightsForm } from "./lights_form";
import { LightsPanel } from "./lights_panel";
import { RestartNotice } from "./restart_notice";
import { SessionPanel } from "./session_panel";
import { SessionWatch } from "./session_watch";
import { SetupMemory } from "./setup_memory";
import { SourcesPanel } from "./sources_panel";
import { keepViewerConnected } from "./viewer";
import { Visuals } from "./visuals";

const { identity: starting, linkProblem } = startingIdentity();
let identity: Identity | undefined =
  starting.sessionToken !== undefined && starting.instanceId !== undefined
    ? { sessionToken: starting.sessionToken, instanceId: starting.instanceId }
    : undefined;

const controller = new Controller(controllerClient, () => identity);
const watch = new SessionWatch(controller, () => identity?.sessionToken);
const changed = () => watch.refresh();
const memory = new SetupMemory();
const status = new ConnectionStatus();
const visuals = new Visuals();
const lightsPanel = new LightsPanel(controller, changed);
const follower = new Follower(controller, {
  analyzers: (problem) => visuals.showProblem(problem),
  previewUnavailable: () => lightsPanel.previewUnavailable(),
});
const sources = new SourcesPanel({ controller, follower, currentSetup: (session) => memory.current(session), changed });
const lightsForm = new LightsForm(controller, memory, changed);
const sessionPanel = new SessionPanel(controller, changed);
const restartNotice = new RestartNotice(controller, follower, memory, changed, () => sources.devices);

watch.onListing((listing) => {
  const { own } = listing;
  sessionPanel.showListing(listing);
  sources.showSession(own);
  lightsPanel.showSession(own, sources.devices);
  lightsForm.showSession(own);
  visuals.showSession(own);
  if (own !== undefined) {
    restartNotice.showSession(own, memory.observe(own));
    void follower.sync(listing);
  }
});
watch.start();

if (identity !== undefined) {
  sessionPanel.showIdentity(identity);
  void sources.loadDevices();
}
if (linkProblem !== undefined) {
  sessionPanel.showProblem(linkProblem);
}

void keepViewerConnected(viewerClient, starting, {
  connection(state, detail) {
    status.show(state, detail);
    if (state === "connected") {
      void watch.refresh();
    }
  },
  assigned(given) {
    identity = given;
    follower.forgetAll();
    sessionPanel.showIdentity(given);
    void sources.loadDevices();
    void watch.refresh();
  },
  heartbeat: (seq) => sessionPanel.showHeartbeat(seq),
  result: (result) => visuals.show(result),
  lightsFrame: (frame) => lightsPanel.showFrame(frame),
});
