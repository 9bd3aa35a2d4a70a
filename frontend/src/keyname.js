// The name of a pressed key, the same on every engine. Shift turns a letter
// upper case on most layouts ("S"), so letters are named in lower case, or
// Ctrl+Shift+S could never match. The desktop web view names Shift+Tab's key
// "Unidentified"; its code still says Tab.
export function keyOf(e) {
  if (e.key === "Unidentified" && e.code === "Tab") return "Tab";
  return e.key.length === 1 ? e.key.toLowerCase() : e.key;
}
