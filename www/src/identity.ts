// Who this page is on the server. Kept in sessionStorage so that a reload or a
// reconnect comes back as the same viewer of the same session instead of
// opening a new one; a new tab starts fresh.

export interface Identity {
  sessionToken: string;
  instanceId: string;
}

const SESSION_TOKEN_KEY = "vorlo.session-token";
const INSTANCE_ID_KEY = "vorlo.instance-id";

export function loadIdentity(): Identity | undefined {
  const sessionToken = sessionStorage.getItem(SESSION_TOKEN_KEY);
  const instanceId = sessionStorage.getItem(INSTANCE_ID_KEY);
  if (sessionToken === null || instanceId === null) {
    return undefined;
  }
  return { sessionToken, instanceId };
}

export function saveIdentity(identity: Identity): void {
  sessionStorage.setItem(SESSION_TOKEN_KEY, identity.sessionToken);
  sessionStorage.setItem(INSTANCE_ID_KEY, identity.instanceId);
}

/** The request metadata that names this page's session and instance. */
export function identityHeaders(identity: Identity | undefined): Record<string, string> {
  if (identity === undefined) {
    return {};
  }
  return {
    "session-token": identity.sessionToken,
    "instance-id": identity.instanceId,
  };
}
