/** Finds the page element with the given data-testid; the page markup always has it. */
export function byTestId<E extends HTMLElement = HTMLElement>(testId: string, root: ParentNode = document): E {
  const element = root.querySelector<E>(`[data-testid="${testId}"]`);
  if (element === null) {
    throw new Error(`page has no element "${testId}"`);
  }
  return element;
}

type Child = Node | string;

/**
 * Builds an element with attributes and children. Text always goes in as text
 * nodes, so what the server or a user wrote can never become markup.
 */
export function element<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: Record<string, string> = {},
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const made = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    made.setAttribute(name, value);
  }
  made.append(...children);
  return made;
}

/** Shows `message` in an error line, or hides the line when there is none. */
export function showError(line: HTMLElement, message: string | undefined): void {
  line.textContent = message ?? "";
  line.hidden = message === undefined;
}

/** A row of a list that is kept in place across updates, so focus and scroll stay where they are. */
export interface Row<T> {
  readonly root: HTMLElement;
  update(item: T): void;
}

/**
 * Makes `list` show one row per item, in order: rows whose key is still
 * there are updated in place, new ones are made, the others removed.
 */
export function showRows<T, R extends Row<T>>(
  list: HTMLElement,
  rows: Map<string, R>,
  items: readonly T[],
  key: (item: T) => string,
  make: (item: T) => R,
): void {
  const keep = new Set<string>();
  items.forEach((item, index) => {
    const itemKey = key(item);
    keep.add(itemKey);
    let row = rows.get(itemKey);
    if (row === undefined) {
      row = make(item);
      rows.set(itemKey, row);
    }
    row.update(item);
    if (list.children[index] !== row.root) {
      list.insertBefore(row.root, list.children[index] ?? null);
    }
  });
  for (const [itemKey, row] of rows) {
    if (!keep.has(itemKey)) {
      row.root.remove();
      rows.delete(itemKey);
    }
  }
}
