import { createClient } from "@connectrpc/connect";
import { createGrpcWebTransport } from "@connectrpc/connect-web";
import { RemoteController, RemoteViewer } from "./gen/remote_pb";

// The light server answers gRPC-Web on port 9000 of the host this page came from.
const transport = createGrpcWebTransport({
  baseUrl: `http://${location.hostname}:9000`,
  useBinaryFormat: true,
});

export const viewerClient = createClient(RemoteViewer, transport);
export const controllerClient = createClient(RemoteController, transport);

export type ViewerClient = typeof viewerClient;
export type ControllerClient = typeof controllerClient;
