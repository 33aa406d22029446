import "./style.css";
import { controllerClient, viewerClient } from "./clients";
import { setUpControls } from "./controls";
import { loadIdentity } from "./identity";
import { ViewerView } from "./view";
import { keepViewerConnected } from "./viewer";

const view = new ViewerView();
const remembered = loadIdentity();
if (remembered !== undefined) {
  view.showIdentity(remembered);
}
setUpControls(controllerClient);
void keepViewerConnected(viewerClient, view);
