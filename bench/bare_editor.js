// The bench-only peer of the page's editor: the editor library alone, with
// long lines wrapped as ours are and nothing else of the page. The text is
// the benchmark's prose, as many bytes as the address's "bytes" asks for.
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";

const bytes = Number(new URLSearchParams(location.search).get("bytes")) || 1024;
const line = "The quick brown fox jumps over the lazy dog 0123456789.\n";
const text = line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes);
window.benchView = new EditorView({
  state: EditorState.create({ doc: text, extensions: [EditorView.lineWrapping] }),
  parent: document.body,
});
