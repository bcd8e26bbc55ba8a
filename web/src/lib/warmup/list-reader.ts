// Reads an Xtream list reply as its text arrives. A reply that is an array is parsed in parts, each
// cut after one of its elements and handed on as soon as it is read, so neither the whole text nor
// all of its objects need to be held at once. Any other reply (an object holding the list) is
// parsed whole at the end. The items handed on are those the page's own path would take from the
// same reply, in the same order, and a reply that is not JSON fails as JSON.parse fails.
//
// A part ends at a "},{" found by a plain search. Such a cut can also fall inside a text value or
// a nested list; the part then is not valid JSON (an unclosed string or bracket), which is how a
// wrong cut is recognised: the next earlier candidate is tried, or the cut waits for more text.
import { listOfAnswer } from "../xtream/normalize";

/** Characters of text gathered before a part is cut. */
export const PART_CHARS = 1 << 20;
const MAX_TRIES = 4;

export class ListReader {
  /** Milliseconds spent in JSON.parse and in the consumer, summed over the parts. */
  readonly timings = { parse: 0, normalise: 0 };
  private text = "";
  private mode: "unknown" | "array" | "whole" = "unknown";
  private next: number;

  constructor(
    private readonly member: string,
    private readonly onItems: (items: unknown[]) => void,
    private readonly partChars = PART_CHARS,
  ) {
    this.next = partChars;
  }

  push(chunk: string): void {
    if (!chunk) return;
    this.text += chunk;
    if (this.mode === "unknown") {
      const at = this.text.search(/[^\s\ufeff]/);
      if (at < 0) return;
      if (this.text[at] === "[") {
        this.mode = "array";
        this.text = this.text.slice(at + 1);
      } else this.mode = "whole";
    }
    if (this.mode === "array" && this.text.length >= this.next) this.cut();
  }

  /** The reply has ended: parses what remains. */
  end(): void {
    const rest = this.text;
    this.text = "";
    if (this.mode === "array") this.deliver(this.parse(`[${rest}`) as unknown[]);
    else this.deliver(listOfAnswer(this.parse(rest), this.member));
  }

  private cut(): void {
    const floor = this.text.length >> 1;
    let at = this.text.lastIndexOf("},{");
    for (let tries = 0; at >= floor && tries < MAX_TRIES; tries++) {
      let items: unknown[] | null = null;
      try {
        items = this.parse(`[${this.text.slice(0, at + 1)}]`) as unknown[];
      } catch {
        /* the cut lay inside a value */
      }
      if (items) {
        this.text = this.text.slice(at + 2);
        this.next = this.partChars;
        this.deliver(items);
        return;
      }
      at = this.text.lastIndexOf("},{", at - 1);
    }
    this.next = this.text.length * 2;
  }

  private parse(text: string): unknown {
    const t = performance.now();
    try {
      return JSON.parse(text);
    } finally {
      this.timings.parse += performance.now() - t;
    }
  }

  private deliver(items: unknown[]): void {
    const t = performance.now();
    this.onItems(items);
    this.timings.normalise += performance.now() - t;
  }
}
