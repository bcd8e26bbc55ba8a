// The image-size segment of a poster address, for the size a card shows.
export function resizePosterUrl(url: string, size = "w342"): string {
  return url.replace(/\/t\/p\/(?:w\d+|original)\//, `/t/p/${size}/`);
}
