import { describe, expect, it } from "vitest";
import { ListReader } from "./list-reader";

/** Feeds `text` in pieces of `size` (0: whole) to a reader cutting every `part` characters. */
function read(text: string, size: number, part = 64, member = "movies") {
  const parts: unknown[][] = [];
  const reader = new ListReader(member, (items) => parts.push(items), part);
  if (size === 0) reader.push(text);
  else for (let i = 0; i < text.length; i += size) reader.push(text.slice(i, i + size));
  reader.end();
  return { items: parts.flat(), parts: parts.length };
}

const films = Array.from({ length: 40 }, (_, i) => ({
  stream_id: i,
  name: i % 7 === 0 ? `A "},{" title ${i}` : `Film ${i}`,
  plot: i % 5 === 0 ? "},{},{" : "",
  genres: i % 3 === 0 ? [{ id: 1 }, { id: 2 }] : [],
}));

describe("list reader", () => {
  it.each([0, 1, 7, 4096])("reads a list fed in pieces of %i as JSON.parse reads it", (size) => {
    const text = `\ufeff \n${JSON.stringify(films)}\n`;
    expect(read(text, size).items).toEqual(films);
  });

  it("hands a list that arrives in small pieces on in parts, not at its end", () => {
    expect(read(JSON.stringify(films), 16).parts).toBeGreaterThan(10);
  });

  it.each([
    ["an object holding the list", JSON.stringify({ movies: films.slice(0, 3) }), films.slice(0, 3)],
    ["an object with results", JSON.stringify({ results: films.slice(0, 2) }), films.slice(0, 2)],
    ["an object without a list", JSON.stringify({ error: "x" }), []],
    ["an empty list", "[ ]", []],
    ["a list of other values", "[1,\"a\",null]", [1, "a", null]],
    ["a pretty-printed list", JSON.stringify(films.slice(0, 9), null, 2), films.slice(0, 9)],
  ])("%s", (_, text, expected) => {
    expect(read(text, 5).items).toEqual(expected);
  });

  it.each([
    ["", 0],
    ["[{\"a\":1},{\"b\":", 3],
    ["[{\"a\":1}] x", 4],
    ["nope", 2],
  ])("fails on %j as JSON.parse does", (text, size) => {
    expect(() => JSON.parse(text)).toThrow(SyntaxError);
    expect(() => read(text, size as number)).toThrow(SyntaxError);
  });
});
