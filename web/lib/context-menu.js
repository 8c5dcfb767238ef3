// The frame shared by the right-click menus: one element with a title and rows, placed at the click
// inside the window, closed by a click outside it or by Escape. One menu is open at a time, whichever
// module opened it.
const MARGIN = 8;

let closeCurrent = null;

export function menuElement(title) {
  const menu = document.createElement("div");
  menu.className = "live-list-menu";
  menu.setAttribute("role", "menu");
  menu.append(menuRow("live-list-menu__title", title));
  return menu;
}

export function menuRow(className, text) {
  const row = document.createElement("div");
  row.className = className;
  if (text !== undefined) row.textContent = text;
  return row;
}

export function menuAction(text, onClick) {
  const row = document.createElement("button");
  row.type = "button";
  row.className = "live-list-menu__action";
  row.setAttribute("role", "menuitem");
  row.textContent = text;
  row.addEventListener("click", onClick);
  return row;
}

export function placeMenu(menu, x, y) {
  const width = menu.offsetWidth;
  const height = menu.offsetHeight;
  const left = Math.max(MARGIN, Math.min(x, window.innerWidth - width - MARGIN));
  const top = Math.max(MARGIN, Math.min(y, window.innerHeight - height - MARGIN));
  menu.style.left = `${left}px`;
  menu.style.top = `${top}px`;
}

// The menu opens at the pointer, which still rests on what was right-clicked: the tooltip of that
// element (its title, or the title of an element that holds it) would open over the menu. They keep
// no title while the menu is open; the function answered gives them back.
function quietTitlesAt(x, y) {
  const titled = [];
  for (let node = document.elementFromPoint?.(x, y) ?? null; node; node = node.parentElement) {
    if (node.hasAttribute("title")) titled.push([node, node.getAttribute("title")]);
  }
  for (const [node] of titled) node.removeAttribute("title");
  return () => {
    for (const [node, title] of titled) if (!node.hasAttribute("title")) node.setAttribute("title", title);
  };
}

// Adds the menu to the page at (x, y) and answers the function that closes it.
export function showMenu(menu, x, y, onClosed) {
  closeCurrent?.();
  const giveTitlesBack = quietTitlesAt(x, y);
  document.body.append(menu);
  placeMenu(menu, x, y);
  let listening = false;
  let closed = false;
  const onClick = (event) => {
    if (!menu.contains(event.target)) close();
  };
  const onKey = (event) => {
    if (event.key === "Escape") close();
  };
  const close = () => {
    if (closed) return;
    closed = true;
    if (closeCurrent === closeNow) closeCurrent = null;
    menu.remove();
    giveTitlesBack();
    if (listening) {
      document.removeEventListener("click", onClick, true);
      document.removeEventListener("keydown", onKey, true);
    }
    listening = false;
    onClosed?.();
  };
  // The click that opened the menu must not close it.
  const timer = setTimeout(() => {
    if (!menu.isConnected) return;
    listening = true;
    document.addEventListener("click", onClick, true);
    document.addEventListener("keydown", onKey, true);
  }, 0);
  const closeNow = () => {
    clearTimeout(timer);
    close();
  };
  closeCurrent = closeNow;
  return closeNow;
}
