// A guide's body as text, on the page or in the parsing worker: read with a size cap, gunzipped
// when it is gzip (by its first two bytes, or as the answer's head says), decoded as UTF-8.
import { HttpStatusError } from "../xtream/errors";

export const NO_DECOMPRESSION =
  "This browser/WebView can't decompress gzipped EPG payloads. Try a provider that serves plain XML.";

export class GuideTooLargeError extends HttpStatusError {
  constructor(message: string) {
    super(413, message);
    this.name = "GuideTooLargeError";
  }
}

export const tooLarge = (what: string, cap: number) => new GuideTooLargeError(`EPG ${what} larger than ${Math.round(cap / 1_048_576)} MB`);

export async function readCapped(stream: ReadableStream<Uint8Array> | null, cap: number, what: string): Promise<Uint8Array> {
  if (!stream) return new Uint8Array(0);
  const reader = stream.getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (!value?.byteLength) continue;
      total += value.byteLength;
      if (total > cap) {
        await reader.cancel().catch(() => undefined);
        throw tooLarge(what, cap);
      }
      chunks.push(value);
    }
  } finally {
    try {
      reader.releaseLock();
    } catch {
      /* already released */
    }
  }
  if (chunks.length === 1) return chunks[0];
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.byteLength;
  }
  return out;
}

export const hasGzipMagic = (bytes: Uint8Array) => bytes.byteLength >= 2 && bytes[0] === 0x1f && bytes[1] === 0x8b;

/** The XML bytes of a body: gunzipped (at most `maxXmlBytes`) when it is gzip, else as they are. */
export async function xmlBytes(body: Uint8Array, gzip: boolean, maxXmlBytes: number): Promise<Uint8Array> {
  if (!gzip && !hasGzipMagic(body)) {
    if (body.byteLength > maxXmlBytes) throw tooLarge("text", maxXmlBytes);
    return body;
  }
  if (typeof DecompressionStream === "undefined") throw new Error(NO_DECOMPRESSION);
  const plain = new Blob([body as BlobPart]).stream().pipeThrough(new DecompressionStream("gzip"));
  return readCapped(plain as ReadableStream<Uint8Array>, maxXmlBytes, "text");
}
