// What the page benchmarks share: a text of a given size, and percentiles.

export function text(bytes) {
  const line = "The quick brown fox jumps over the lazy dog 0123456789.\n";
  return line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes);
}

export function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { p50: at(0.5), p95: at(0.95), n: s.length };
}
