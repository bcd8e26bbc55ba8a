// The catalogue data: the response cache, the loaders, the portal synchronisation, categories.
export * as catalogCache from "./cache";
export * as catalogLoader from "./loader";
export * as panelCatalog from "./panel-sync";
export * from "./categories";
export * from "./kinds";
