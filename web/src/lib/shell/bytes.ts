// Bytes cross the bridge as Base64 text.

type WithBase64 = typeof Uint8Array & {
  fromBase64?: (text: string) => Uint8Array;
};

export function fromBase64(text: string): Uint8Array {
  const native = (Uint8Array as WithBase64).fromBase64;
  if (native) return native(text);
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function toBase64(bytes: Uint8Array): string {
  const withMethod = bytes as Uint8Array & { toBase64?: () => string };
  if (typeof withMethod.toBase64 === "function") return withMethod.toBase64();
  let bin = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    bin += String.fromCharCode.apply(null, Array.from(bytes.subarray(i, i + step)));
  }
  return btoa(bin);
}
