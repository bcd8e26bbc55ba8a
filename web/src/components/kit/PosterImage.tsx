// The poster image for Preact islands: the same attributes as createPoster (http(s) only, resized,
// lazy unless eager) and the name placeholder when missing or failing.
//
//   <PosterImage url size? name eager? class? />
import { useState } from "preact/hooks";
import { t } from "../../lib/i18n";
import { posterAttrs } from "./poster";
import "./kit.css";

export interface PosterImageProps {
  url: unknown;
  size?: string;
  name?: string;
  eager?: boolean;
  class?: string;
}

export function PosterImage({ url, size, name, eager, class: cls }: PosterImageProps) {
  const [failed, setFailed] = useState<string | null>(null);
  const attrs = posterAttrs(url, { size, eager });
  if (!attrs || failed === attrs.src) {
    return (
      <div class={`kit-poster__placeholder${cls ? ` ${cls}` : ""}`}>
        <span dir="auto">{name?.trim() ? name : t("list.noPosterFallback")}</span>
      </div>
    );
  }
  const { src, fetchpriority, referrerpolicy, ...rest } = attrs;
  return (
    <img
      {...rest}
      src={src}
      class={cls}
      // Lower-case attribute names reach the element as they are.
      {...{ fetchpriority, referrerpolicy }}
      onError={() => setFailed(src)}
    />
  );
}
