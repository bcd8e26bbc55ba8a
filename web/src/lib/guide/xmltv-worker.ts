// The guide-parsing worker: {id, xml} or {id, bytes} (UTF-8) in, the parsed guide (or an error
// message) out.
import { answerParseRequest, type ParseRequest } from "./xmltv";

const scope = self as unknown as {
  location?: { origin?: string };
  postMessage(message: unknown): void;
  addEventListener(type: "message", fn: (ev: MessageEvent<ParseRequest>) => void): void;
};

scope.addEventListener("message", (ev) => {
  if (ev.origin && scope.location?.origin && ev.origin !== scope.location.origin) return;
  answerParseRequest(ev.data ?? ({} as ParseRequest), (m) => scope.postMessage(m));
});
