// Promise helpers.

/** The promise's value, or undefined once it rejects or `ms` have passed (whichever comes first). */
export function withLimit<T>(p: Promise<T>, ms: number): Promise<T | undefined> {
  return new Promise((resolve) => {
    const h = setTimeout(() => resolve(undefined), ms);
    p.then(
      (v) => {
        clearTimeout(h);
        resolve(v);
      },
      () => {
        clearTimeout(h);
        resolve(undefined);
      },
    );
  });
}
