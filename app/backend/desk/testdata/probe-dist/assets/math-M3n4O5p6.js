export function answer(n) {
  return n + 22;
}
