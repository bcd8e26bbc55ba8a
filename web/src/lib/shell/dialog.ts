// The desktop's file chooser.
import { invoke } from "./bridge";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  filters?: DialogFilter[];
}

/** Lets the user choose one file (or folder); resolves its absolute path, or null when cancelled. */
export function open(options: OpenDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", { ...options });
}
