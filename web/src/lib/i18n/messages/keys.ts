// The message keys are the English table's: the other tables are typed to carry every one of
// them and no other (tables.test.ts has the compiler check it).
import type en from "./en";

export type MessageKey = Exclude<keyof typeof en, "_meta">;

export type TranslatedTable = { _meta: { name: string; nativeName: string; code: string } } & { [K in MessageKey]: string };
