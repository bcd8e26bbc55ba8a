// fetch() through the shell's HTTP client: not bound by the page's cross-origin rules, may set
// headers a page cannot (User-Agent, Authorization), follows redirects (dropping Authorization when
// one leads to another origin). Only http and https addresses; the shell refuses the rest with an
// error that speaks of its scope. Answers a real Response whose body streams chunk by chunk; read it
// to its end or cancel it, else its connection stays open until the document goes away.
import { fromBase64, toBase64 } from "./bytes";
import { invoke } from "./bridge";

export interface ShellFetchInit extends RequestInit {
  /** Most redirects to follow (default 20; 0 answers the redirect itself). */
  maxRedirections?: number;
  /** Time limit for connecting, in milliseconds. */
  connectTimeout?: number;
}

type Head = {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
};

type Chunk = { data: string; done: boolean };

const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

// The shell answers with its own text; fetch callers expect an Error (network failures are TypeErrors).
function failure(err: unknown): Error {
  if (err instanceof Error) return err;
  return new TypeError(typeof err === "string" ? err : String(err));
}

function requestHeaders(input: string | URL | Request, init: ShellFetchInit | undefined, req: Request): Headers {
  // Taken as given: a Request would drop the headers pages may not set themselves.
  const headers = new Headers(init?.headers ?? (input instanceof Request ? input.headers : undefined));
  const type = req.headers.get("content-type");
  if (type && !headers.has("content-type")) headers.set("content-type", type);
  return headers;
}

/** A sent request whose final head has arrived; its body is still to be read, staged or cancelled. */
interface Sent {
  req: Request;
  head: Head;
  signal: AbortSignal | undefined;
  /** What an abort does from now on (until the head it cancelled the request). */
  onAbort(fn: () => void): void;
  detach(): void;
  cancelBody(): void;
}

async function send(input: string | URL | Request, init: ShellFetchInit | undefined): Promise<Sent> {
  const signal = init?.signal ?? (input instanceof Request ? input.signal : undefined) ?? undefined;
  if (signal?.aborted) throw abortReason(signal);

  const req = new Request(input, init);
  const headers = requestHeaders(input, init, req);
  let data: string | null = null;
  if (req.method !== "GET" && req.method !== "HEAD" && req.body !== null) {
    const bytes = new Uint8Array(await req.arrayBuffer());
    data = toBase64(bytes);
  }
  if (signal?.aborted) throw abortReason(signal);

  const clientConfig: Record<string, unknown> = {
    method: req.method,
    url: req.url,
    headers: [...headers],
    data,
  };
  if (init?.maxRedirections !== undefined) clientConfig.maxRedirections = init.maxRedirections;
  if (init?.connectTimeout !== undefined) clientConfig.connectTimeout = init.connectTimeout;

  let rid: number;
  try {
    rid = await invoke<number>("plugin:http|fetch", { clientConfig });
  } catch (e) {
    throw failure(e);
  }

  // Until the head arrives an abort cancels the request; afterwards it cancels the body.
  let onAbort = () => {
    invoke("plugin:http|fetch_cancel", { rid }).catch(() => {});
  };
  const abortListener = () => onAbort();
  signal?.addEventListener("abort", abortListener);
  const detach = () => signal?.removeEventListener("abort", abortListener);
  if (signal?.aborted) {
    detach();
    onAbort();
    throw abortReason(signal);
  }

  let head: Head;
  try {
    head = await invoke<Head>("plugin:http|fetch_send", { rid });
  } catch (e) {
    detach();
    if (signal?.aborted) throw abortReason(signal);
    throw failure(e);
  }
  const bodyRid = head.rid;
  const cancelBody = () => {
    invoke("plugin:http|fetch_cancel_body", { rid: bodyRid }).catch(() => {});
  };
  if (signal?.aborted) {
    detach();
    cancelBody();
    throw abortReason(signal);
  }
  if (head.status < 200 || head.status > 599) {
    detach();
    cancelBody();
    throw new TypeError(`the server answered with the status ${head.status}, which a page cannot receive`);
  }
  return { req, head, signal, onAbort: (fn) => (onAbort = fn), detach, cancelBody };
}

const hasNoBody = (s: Sent) => s.req.method === "HEAD" || NULL_BODY_STATUS.has(s.head.status);

export async function fetch(input: string | URL | Request, init?: ShellFetchInit): Promise<Response> {
  const sent = await send(input, init);
  const { head, signal, detach, cancelBody } = sent;
  const bodyRid = head.rid;
  let body: ReadableStream<Uint8Array> | null = null;
  if (hasNoBody(sent)) {
    detach();
    cancelBody();
  } else {
    let finished = false;
    const finish = () => {
      finished = true;
      detach();
    };
    body = new ReadableStream<Uint8Array>(
      {
        start(controller) {
          sent.onAbort(() => {
            if (finished) return;
            finish();
            cancelBody();
            controller.error(abortReason(signal!));
          });
        },
        async pull(controller) {
          let chunk: Chunk;
          try {
            chunk = await invoke<Chunk>("plugin:http|fetch_read_body", { rid: bodyRid });
          } catch (e) {
            if (finished) return;
            finish();
            controller.error(failure(e));
            return;
          }
          if (finished) return;
          if (chunk.data) controller.enqueue(fromBase64(chunk.data));
          if (chunk.done) {
            finish();
            controller.close();
          }
        },
        cancel() {
          if (finished) return;
          finish();
          cancelBody();
        },
      },
      { highWaterMark: 1 },
    );
  }

  let response: Response;
  try {
    response = new Response(body, { status: head.status, statusText: head.statusText, headers: head.headers });
  } catch (e) {
    detach();
    cancelBody();
    throw failure(e);
  }
  Object.defineProperty(response, "url", { value: head.url, enumerable: true });
  Object.defineProperty(response, "redirected", { value: head.url !== sent.req.url, enumerable: true });
  return response;
}

/** A body the shell wrote to a file, which this window's pages (and workers) read at `url`. */
export interface StagedBody {
  url: string;
  bytes: number;
  /** Deletes the file; call once the body has been read. */
  release(): void;
}

/** The head of an answer whose body went to a file instead of through the command channel. */
export interface StagedResponse {
  status: number;
  statusText: string;
  url: string;
  headers: Headers;
  ok: boolean;
  /** Null for answers without a body (HEAD, 204, 304…). */
  body: StagedBody | null;
}

/**
 * Like fetch, but the body is written to a file by the shell (at most `maxBytes`, else a
 * "TOO_LARGE:" error) and read from the app's own scheme: for bodies of many megabytes.
 */
export async function fetchToFile(input: string | URL | Request, init: ShellFetchInit & { maxBytes: number }): Promise<StagedResponse> {
  const sent = await send(input, init);
  const { head, signal, detach, cancelBody } = sent;
  const answer = { status: head.status, statusText: head.statusText, url: head.url, headers: new Headers(head.headers), ok: head.status >= 200 && head.status <= 299 };
  if (hasNoBody(sent)) {
    detach();
    cancelBody();
    return { ...answer, body: null };
  }
  let aborted = false;
  sent.onAbort(() => {
    aborted = true;
    cancelBody();
  });
  try {
    const staged = await invoke<{ url: string; bytes: number }>("plugin:http|fetch_stage_body", { rid: head.rid, maxBytes: init.maxBytes });
    if (aborted) throw abortReason(signal!);
    let released = false;
    const release = () => {
      if (released) return;
      released = true;
      cancelBody();
    };
    return { ...answer, body: { url: new URL(staged.url, location.href).href, bytes: staged.bytes, release } };
  } catch (e) {
    cancelBody();
    if (aborted || signal?.aborted) throw abortReason(signal!);
    throw failure(e);
  } finally {
    detach();
  }
}
