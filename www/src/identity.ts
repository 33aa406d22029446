// Who this page is on the server. Kept in sessionStorage so that a reload or a
// reconnect comes back as the same viewer of the same session instead of
// opening a new one; a new tab starts fresh unless its address names a
// session (`?session=TOKEN`), which it then joins as a new viewer.

export interface Identity {
  sessionToken: string;
  instanceId: string;
}

/** What the page brings to its first Connect: a session to join, and its own id in it. */
export interface StartingIdentity {
  sessionToken?: string;
  instanceId?: string;
}

const SESSION_TOKEN_KEY = "vorlo.session-token";
const INSTANCE_ID_KEY = "vorlo.instance-id";
const SESSION_PARAMETER = "session";
// Tokens travel in a request header: only plain characters can.
const TOKEN_FORM = /^[A-Za-z0-9_-]{1,64}$/;

function loadIdentity(): Identity | undefined {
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
  // The address bar then always holds the link that joins this session.
  const url = new URL(location.href);
  if (url.searchParams.get(SESSION_PARAMETER) !== identity.sessionToken) {
    url.searchParams.set(SESSION_PARAMETER, identity.sessionToken);
    history.replaceState(null, "", url);
  }
}

/**
 * The identity to connect with: the remembered one, unless the address names
 * another session, in which case the page joins that one under a new id.
 * `linkProblem` says why a session named in the address was not used.
 */
export function startingIdentity(): { identity: StartingIdentity; linkProblem?: string } {
  const remembered = loadIdentity();
  const linked = new URL(location.href).searchParams.get(SESSION_PARAMETER);
  if (linked === null || linked === remembered?.sessionToken) {
    return { identity: remembered ?? {} };
  }
  if (!TOKEN_FORM.test(linked)) {
    return {
      identity: remembered ?? {},
      linkProblem: "The session named in this link is not a valid session name; this page opened its own session instead.",
    };
  }
  sessionStorage.removeItem(SESSION_TOKEN_KEY);
  sessionStorage.removeItem(INSTANCE_ID_KEY);
  return { identity: { sessionToken: linked } };
}

/** The address that lets another device join `sessionToken`. */
export function joinLink(sessionToken: string): string {
  const url = new URL(location.href);
  url.search = "";
  url.hash = "";
  url.searchParams.set(SESSION_PARAMETER, sessionToken);
  return url.toString();
}

/** The request metadata that names a session and an instance in it. */
export function identityHeaders(identity: StartingIdentity | undefined): Record<string, string> {
  const headers: Record<string, string> = {};
  if (identity?.sessionToken !== undefined) {
    headers["session-token"] = identity.sessionToken;
  }
  if (identity?.instanceId !== undefined) {
    headers["instance-id"] = identity.instanceId;
  }
  return headers;
}
