// Draws a QR code that the service hands over as data: `size` modules a side
// and `modules`, the rows one after another, "1" for a dark module.
//
// A phone camera reads it from a dark window, so it is drawn black on a white
// square with the four-module quiet zone scanners expect, and every module is
// a whole number of device pixels: a blurred edge between modules is what
// makes a scan fail.

const QUIET_ZONE = 4;
// About this wide on screen, and never below three pixels a module.
const TARGET_PX = 150;
const MIN_SCALE = 3;
const LIGHT = "#ffffff";
const DARK = "#000000";

function isQrData(qr) {
  return (
    qr !== null &&
    typeof qr === "object" &&
    Number.isInteger(qr.size) &&
    qr.size > 0 &&
    typeof qr.modules === "string" &&
    qr.modules.length === qr.size * qr.size
  );
}

// Draws `qr` on `canvas`; false (and the canvas untouched) when `qr` is not a
// QR code's data.
export function drawQrCode(canvas, qr) {
  if (!isQrData(qr)) return false;
  const n = qr.size;
  const side = n + 2 * QUIET_ZONE;
  const scale = Math.max(MIN_SCALE, Math.floor(TARGET_PX / side));
  const ratio = Math.max(1, Math.round(window.devicePixelRatio || 1));
  const cssPx = side * scale;
  const module = scale * ratio;
  canvas.width = side * module;
  canvas.height = side * module;
  canvas.style.width = cssPx + "px";
  canvas.style.height = cssPx + "px";

  const g = canvas.getContext("2d");
  g.fillStyle = LIGHT;
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.fillStyle = DARK;
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      if (qr.modules.charCodeAt(y * n + x) === 49 /* "1" */) {
        g.fillRect((x + QUIET_ZONE) * module, (y + QUIET_ZONE) * module, module, module);
      }
    }
  }
  return true;
}
