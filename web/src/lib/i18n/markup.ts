// The one way a message's markup reaches the page: `<code>` elements (with an optional dir) built
// as nodes, everything else as text. Messages may come from the locale cache in local storage, so
// nothing of them is ever parsed as HTML.
//
// Self-contained (no imports, no outside names): the pre-paint head script inlines its source.

export function setMessageMarkup(el: Element, text: string): void {
  var doc = el.ownerDocument;
  while (el.firstChild) el.removeChild(el.firstChild);
  var re = /<code(?: dir="(ltr|rtl)")?>([^<]*)<\/code>/g;
  var last = 0;
  var m: RegExpExecArray | null;
  while ((m = re.exec(text))) {
    if (m.index > last) el.appendChild(doc.createTextNode(text.slice(last, m.index)));
    var code = doc.createElement("code");
    if (m[1]) code.setAttribute("dir", m[1]);
    code.textContent = m[2];
    el.appendChild(code);
    last = re.lastIndex;
  }
  if (last < text.length) el.appendChild(doc.createTextNode(text.slice(last)));
}

/** Attributes a message may fill: labels and hints, never a link, a source or a handler. */
export function isMessageAttribute(name: string): boolean {
  name = name.toLowerCase();
  return name.indexOf("aria-") === 0 || name === "title" || name === "placeholder" || name === "alt" || name === "label";
}
