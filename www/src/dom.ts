/** Finds the page element with the given data-testid; the page markup always has it. */
export function byTestId<E extends HTMLElement = HTMLElement>(testId: string): E {
  const element = document.querySelector<E>(`[data-testid="${testId}"]`);
  if (element === null) {
    throw new Error(`page has no element "${testId}"`);
  }
  return element;
}
