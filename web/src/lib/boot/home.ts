// The shell side of the home page: first-run state and the welcome card's focus.
import { integration } from "./integrations";

async function hasEntries(): Promise<boolean | null> {
  try {
    const getEntries = await integration("getEntries");
    if (!getEntries) return null;
    return (await getEntries()).length > 0;
  } catch {
    return null;
  }
}

async function reevaluate(): Promise<void> {
  const any = await hasEntries();
  if (any === null) return;
  if (any) document.documentElement.removeAttribute("data-first-run");
  else document.documentElement.setAttribute("data-first-run", "true");
}

let installed = false;

export function initHomePage(): void {
  if (!installed) {
    installed = true;
    document.addEventListener("qz:entries-updated", () => void reevaluate());
    document.addEventListener("qz:active-changed", () => void reevaluate());
  }
  const onLoad = () => {
    if (!document.querySelector(".hub-main")) return;
    void reevaluate().then(() => {
      if (document.documentElement.getAttribute("data-first-run") === "true") {
        document.querySelector<HTMLElement>(".welcome a.btn-primary")?.focus({ preventScroll: true });
      }
    });
  };
  document.addEventListener("astro:page-load", onLoad);
}
