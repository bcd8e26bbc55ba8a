// Inline outline icons (24-unit grid, current colour, 1em square, hidden from assistive tech).

export function icon(paths: string): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="1em" height="1em" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${paths}</svg>`;
}

export const ICON_TRASH = icon('<path d="M4 7h16"/><path d="M10 11v6"/><path d="M14 11v6"/><path d="M5 7l1 12a2 2 0 0 0 2 2h8a2 2 0 0 0 2-2l1-12"/><path d="M9 7V4a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v3"/>');
export const ICON_PENCIL = icon('<path d="M4 20h4L18.5 9.5a2.83 2.83 0 0 0-4-4L4 16v4"/><path d="M13.5 6.5l4 4"/>');
export const ICON_CHECK = icon('<path d="M5 12l5 5L20 7"/>');
export const ICON_CLOSE = icon('<path d="M18 6L6 18"/><path d="M6 6l12 12"/>');
export const ICON_INFO = icon('<path d="M3 12a9 9 0 1 0 18 0a9 9 0 0 0-18 0"/><path d="M12 9h.01"/><path d="M11 12h1v4h1"/>');
export const ICON_WARNING = icon('<path d="M12 9v4"/><path d="M10.36 3.6L2.3 17.2A1.9 1.9 0 0 0 3.94 20h16.12a1.9 1.9 0 0 0 1.64-2.8L13.64 3.6a1.9 1.9 0 0 0-3.28 0z"/><path d="M12 16h.01"/>');
export const ICON_ASPECT = icon('<path d="M3 7a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/><path d="M7 12V9h3"/><path d="M17 12v3h-3"/>');
export const ICON_ARROW_UP = icon('<path d="M12 5v14"/><path d="M18 11l-6-6"/><path d="M6 11l6-6"/>');
export const ICON_CLOCK_EDIT = icon('<path d="M21 12a9 9 0 1 0-9.97 8.95"/><path d="M12 7v5l2 2"/><path d="M18.42 15.61a2.1 2.1 0 0 1 2.97 2.97L18 22h-3v-3z"/>');
export const ICON_STAR = icon('<path d="M12 17.75l-6.17 3.24l1.18-6.87l-5-4.86l6.9-1l3.08-6.25l3.08 6.25l6.9 1l-5 4.86l1.18 6.87z"/>');
export const ICON_BOOKMARK = icon('<path d="M18 7v14l-6-4l-6 4V7a4 4 0 0 1 4-4h4a4 4 0 0 1 4 4z"/>');
export const ICON_SPEAKER = icon('<path d="M15 8a5 5 0 0 1 0 8"/><path d="M17.7 5a9 9 0 0 1 0 14"/><path d="M6 15H4a1 1 0 0 1-1-1v-4a1 1 0 0 1 1-1h2l3.5-4.5A.8.8 0 0 1 11 5v14a.8.8 0 0 1-1.5.5L6 15"/>');
export const ICON_CAPTIONS = icon('<path d="M3 7a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/><path d="M10 10.5a1.5 1.5 0 0 0-3 0v3a1.5 1.5 0 0 0 3 0"/><path d="M17 10.5a1.5 1.5 0 0 0-3 0v3a1.5 1.5 0 0 0 3 0"/>');
export const ICON_PLAY = icon('<path d="M7 4v16l13-8z"/>');
export const ICON_CHEVRON_DOWN = icon('<path d="M6 9l6 6l6-6"/>');
export const ICON_SIGNAL_OFF = icon('<path d="M12 18l.01 0"/><path d="M9.17 15.17a4 4 0 0 1 5.66 0"/><path d="M6.34 12.34a8 8 0 0 1 11.32 0"/><path d="M3.51 9.51a12 12 0 0 1 16.98 0"/>');
