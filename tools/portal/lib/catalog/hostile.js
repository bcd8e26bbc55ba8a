// Strings that must never run or render as markup in the app: used by the
// hostile catalogue variant for names, plots, bodies and image addresses.

export const HOSTILE_TEXT = [
  '<script>window.__pwned=1</script>Evening News',
  '<img src=x onerror="window.__pwned=1">',
  '"><svg onload=window.__pwned=1>',
  "';window.__pwned=1;//",
  '<iframe src="javascript:window.__pwned=1"></iframe>',
  '{{constructor.constructor("window.__pwned=1")()}}',
  '<a href="javascript:window.__pwned=1">click</a>',
  '</title><script>window.__pwned=1</script>',
  '<style>body{display:none}</style>Hidden',
  '&lt;b&gt;escaped&lt;/b&gt; &amp; <b>bold</b>',
  '\u202Eevil.exe\u202C movie',
  '<math><mi xlink:href="javascript:window.__pwned=1">x</mi></math>',
  '${window.__pwned=1}',
  '<details open ontoggle=window.__pwned=1>',
  '__proto__',
];

export const HOSTILE_URLS = [
  'javascript:window.__pwned=1',
  'data:text/html,<script>window.__pwned=1</script>',
  'file:///etc/passwd',
  'vbscript:msgbox(1)',
  'JaVaScRiPt:window.__pwned=1',
  ' javascript:window.__pwned=1',
  'blob:null/00000000-0000-0000-0000-000000000000',
  'about:blank',
  'http://127.0.0.1:1/tracking.png"><script>window.__pwned=1</script>',
];

export function hostileText(i) {
  return HOSTILE_TEXT[i % HOSTILE_TEXT.length];
}

export function hostileUrl(i) {
  return HOSTILE_URLS[i % HOSTILE_URLS.length];
}
