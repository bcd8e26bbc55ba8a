// A download's poster (2:3) through the kit's image, or its name when it has none.
import type { ComponentChildren } from "preact";
import { PosterImage } from "../kit/PosterImage";

export default function Poster({ logo, name, children }: { logo: string | null; name: string; children?: ComponentChildren }) {
  return (
    <span class="dl-poster">
      <PosterImage url={logo} name={name} size="w342" class="dl-poster__img" />
      {children}
    </span>
  );
}
