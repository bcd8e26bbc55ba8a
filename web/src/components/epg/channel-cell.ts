// A channel's cell as the guide rows and the mapping list show it: the logo (http(s) addresses
// only, dropped when it fails to load) beside the name over a second line the caller fills.
import { safeHttpUrl } from "../../lib/accounts/urls";

export interface ChannelCell {
  logo: HTMLElement;
  names: HTMLElement;
  sub: HTMLElement;
}

export function buildChannelCell(channel: { name: string; logo?: unknown }): ChannelCell {
  const logo = document.createElement("span");
  logo.className = "epg-row__logo";
  const src = safeHttpUrl(channel.logo);
  if (src) {
    const img = new Image();
    img.alt = "";
    img.decoding = "async";
    img.loading = "lazy";
    img.referrerPolicy = "no-referrer";
    img.setAttribute("fetchpriority", "low");
    img.onerror = () => img.remove();
    img.src = src;
    logo.append(img);
  }
  const names = document.createElement("span");
  names.className = "epg-row__names";
  const name = document.createElement("span");
  name.className = "epg-row__name";
  name.dir = "auto";
  name.textContent = channel.name;
  const sub = document.createElement("span");
  sub.className = "epg-row__sub";
  names.append(name, sub);
  return { logo, names, sub };
}
