// The programme guide's data layer.
export * from "./guide";
