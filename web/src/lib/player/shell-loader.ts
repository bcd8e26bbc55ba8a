// A loader for mpegts.js that reads the stream through the desktop shell's HTTP client: it may set
// the headers a page cannot (User-Agent, Authorization) and is not bound by cross-origin rules.
import { fetch as shellFetch } from "../shell/http";
import { getUserAgent } from "../settings/settings";
import { DEFAULT_BROWSER_UA } from "../core/net-settings";

interface Range {
  from: number;
  to: number;
}
interface SeekHandler {
  getConfig(url: string, range: Range): { url: string; headers: Headers | Record<string, string> };
}
interface MpegtsNs {
  BaseLoader: new (typeName: string) => object;
  LoaderStatus: { kIdle: number; kConnecting: number; kBuffering: number; kError: number; kComplete: number };
  LoaderErrors: { EXCEPTION: string; HTTP_STATUS_CODE_INVALID: string };
}

type LoaderThis = {
  _status: number;
  _needStash: boolean;
  onContentLengthKnown?: (n: number) => void;
  onDataArrival?: (chunk: ArrayBuffer, byteStart: number, received: number) => void;
  onError?: (type: string, info: { code: number; msg: string }) => void;
  onComplete?: (from: number, to: number) => void;
  isWorking(): boolean;
};

/** Builds the loader class on the loaded mpegts.js (its base class lives there). */
export function makeShellStreamLoader(mpegts: MpegtsNs, fetchImpl: typeof shellFetch = shellFetch) {
  const { LoaderStatus: S, LoaderErrors: E } = mpegts;
  const Base = mpegts.BaseLoader as unknown as new (typeName: string) => LoaderThis;
  return class ShellStreamLoader extends Base {
    private seekHandler: SeekHandler;
    private config: { headers?: Record<string, unknown> };
    private ctrl: AbortController | null = null;
    private aborted = false;

    constructor(seekHandler: SeekHandler, config: { headers?: Record<string, unknown> }) {
      super("shell-stream-loader");
      this.seekHandler = seekHandler;
      this.config = config ?? {};
      this._needStash = true;
    }

    destroy(): void {
      if (this.isWorking()) this.abort();
    }

    open(dataSource: { url: string; redirectedURL?: string }, range: Range): void {
      this._status = S.kConnecting;
      this.aborted = false;
      const start = range.from > 0 ? range.from : 0;
      const address = dataSource.redirectedURL || dataSource.url;
      const seek = this.seekHandler.getConfig(address, range);
      const headers = new Headers(seek.headers as HeadersInit);
      for (const [k, v] of Object.entries(this.config.headers ?? {})) headers.set(k, String(v));
      if (!headers.has("User-Agent")) headers.set("User-Agent", getUserAgent() || DEFAULT_BROWSER_UA);
      const ctrl = new AbortController();
      this.ctrl = ctrl;
      void (async () => {
        try {
          const res = await fetchImpl(seek.url, { method: "GET", headers, signal: ctrl.signal });
          if (this.aborted) {
            void res.body?.cancel().catch(() => undefined);
            return;
          }
          if (!res.ok || !res.body) {
            this._status = S.kError;
            this.onError?.(E.HTTP_STATUS_CODE_INVALID, { code: res.status, msg: res.statusText || `HTTP ${res.status}` });
            return;
          }
          const length = Number(res.headers.get("content-length"));
          if (length > 0) this.onContentLengthKnown?.(length);
          this._status = S.kBuffering;
          const reader = res.body.getReader();
          let received = 0;
          for (;;) {
            const { value, done } = await reader.read();
            if (this.aborted) {
              void reader.cancel().catch(() => undefined);
              return;
            }
            if (done) break;
            if (!value?.byteLength) continue;
            const chunk =
              value.byteOffset === 0 && value.byteLength === value.buffer.byteLength ? (value.buffer as ArrayBuffer) : value.slice().buffer;
            const at = start + received;
            received += value.byteLength;
            this.onDataArrival?.(chunk, at, received);
          }
          this._status = S.kComplete;
          this.onComplete?.(start, start + received - 1);
        } catch (e) {
          if (this.aborted) return;
          this._status = S.kError;
          this.onError?.(E.EXCEPTION, { code: -1, msg: (e as Error)?.message ?? String(e) });
        }
      })();
    }

    abort(): void {
      this.aborted = true;
      try {
        this.ctrl?.abort();
      } catch {
        /* already done */
      }
      if (this._status !== S.kError) this._status = S.kComplete;
    }
  };
}
