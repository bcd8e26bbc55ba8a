// The generic rows: a switch or a select bound to one setting's reader and writer. Each reads its
// value when the visit starts and reads it back after writing, so a refused change springs back.
import type { Visit } from "./visit";

export interface SwitchRow {
  kind: "switch";
  id: string;
  read: () => boolean;
  write: (on: boolean) => unknown;
  /** Runs after a change with the value read back. */
  after?: (on: boolean) => void;
}

export interface SelectRow {
  kind: "select";
  id: string;
  read: () => string;
  write: (value: string) => unknown;
  /** The label of a stored value the list lacks; without it such a value shows as itself. */
  label?: (value: string) => string;
  /** Builds the options afresh (language changes, profile changes); static lists omit it. */
  options?: () => { value: string; label: string }[];
}

export type Row = SwitchRow | SelectRow;

function option(label: string, value: string): HTMLOptionElement {
  const o = document.createElement("option");
  o.value = value;
  o.textContent = label;
  return o;
}

/** Selects `value`, adding an option for it when the list lacks it. */
export function selectValue(select: HTMLSelectElement, value: string, label: (v: string) => string = (v) => v): void {
  if (!Array.from(select.options).some((o) => o.value === value)) {
    select.add(option(label(value), value));
  }
  select.value = value;
}

export function fillOptions(select: HTMLSelectElement, options: { value: string; label: string }[]): void {
  select.replaceChildren(...options.map((o) => option(o.label, o.value)));
}

export interface BoundRows {
  /** Reads every row again (after a profile or language change). */
  refresh(): void;
}

export function bindRows(visit: Visit, root: HTMLElement, rows: Row[]): BoundRows {
  const bound: { row: Row; el: HTMLInputElement | HTMLSelectElement }[] = [];
  for (const row of rows) {
    const el = root.querySelector<HTMLInputElement | HTMLSelectElement>(`#${row.id}`);
    if (!el) continue;
    bound.push({ row, el });
    visit.on(el, "change", async () => {
      if (row.kind === "switch") {
        const input = el as HTMLInputElement;
        await row.write(input.checked);
        if (visit.ended) return;
        input.checked = row.read();
        row.after?.(input.checked);
      } else {
        await row.write(el.value);
        if (visit.ended) return;
        show(row, el as HTMLSelectElement);
      }
    });
  }
  const show = (row: SelectRow, select: HTMLSelectElement) => {
    if (row.options) fillOptions(select, row.options());
    selectValue(select, row.read(), row.label);
  };
  const refresh = () => {
    for (const { row, el } of bound) {
      if (row.kind === "switch") (el as HTMLInputElement).checked = row.read();
      else show(row, el as HTMLSelectElement);
    }
  };
  refresh();
  return { refresh };
}
