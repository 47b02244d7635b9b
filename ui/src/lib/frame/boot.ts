// Steps of the boot sequence that touch the page itself rather than state.

// The splash fades (in its style sheet) and goes when the fade ends, or this
// long after it began when no end is reported (reduced motion, a hidden
// window).
const SPLASH_REMOVE_MS = 400;

export function hideSplash(): void {
  const splash = document.getElementById('splash');
  if (!splash || splash.classList.contains('hiding')) return;
  splash.classList.add('hiding');
  const remove = () => splash.remove();
  splash.addEventListener('transitionend', remove, { once: true });
  setTimeout(remove, SPLASH_REMOVE_MS);
}

function isTextField(el: Element): el is HTMLInputElement | HTMLTextAreaElement {
  return el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && !['checkbox', 'radio', 'range', 'color', 'file'].includes(el.type));
}

// Automatic capitalisation and correction off on every text field, also on
// those added later.
export function quietTextFields(root: HTMLElement): MutationObserver {
  const apply = (el: Element) => {
    if (!isTextField(el)) return;
    el.setAttribute('autocapitalize', 'off');
    el.setAttribute('autocorrect', 'off');
    el.setAttribute('autocomplete', 'off');
    el.spellcheck = false;
  };
  root.querySelectorAll('input, textarea').forEach(apply);
  const observer = new MutationObserver((records) => {
    for (const r of records)
      r.addedNodes.forEach((n) => {
        if (n instanceof Element) {
          apply(n);
          n.querySelectorAll('input, textarea').forEach(apply);
        }
      });
  });
  observer.observe(root, { childList: true, subtree: true });
  return observer;
}

// The webview's own context menu only over text fields and editors.
export function suppressNativeMenu(e: MouseEvent): void {
  const target = e.target as Element | null;
  if (target?.closest('input, textarea, [contenteditable=""], [contenteditable="true"], .cm-editor')) return;
  e.preventDefault();
}
