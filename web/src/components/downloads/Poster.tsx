// A download's poster (2:3), or its name when it has none.
import type { ComponentChildren } from "preact";

export default function Poster({ logo, name, children }: { logo: string | null; name: string; children?: ComponentChildren }) {
  return (
    <span class="dl-poster">
      {logo ? (
        <img src={logo} alt="" loading="lazy" decoding="async" width={200} height={300} referrerpolicy="no-referrer" />
      ) : (
        <span class="dl-poster__name" dir="auto">{name}</span>
      )}
      {children}
    </span>
  );
}
