// Small DOM helpers of the kit.
//
//   htmlFragment(html) -> a fragment of kit-built markup (icons, escaped badge markup); never
//     pass outside text here, it goes in through textContent
export function htmlFragment(html: string): DocumentFragment {
  const tpl = document.createElement("template");
  tpl.innerHTML = html;
  return tpl.content;
}
