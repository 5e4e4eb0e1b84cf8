// What the X server shows of the window: a whole picture saved for a person to look at, and the
// brightness of one region, read from the server's own pixels rather than the page's idea of
// them. WebKitGTK may draw a control with the desktop theme whatever the stylesheet says, and
// only the server's picture shows which one won.
import { execFile } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

// The server's picture follows the page's frames a moment later than the page's own state.
const SETTLE_MS = 1200;
const settle = () => new Promise((resolve) => setTimeout(resolve, SETTLE_MS));

/** Saves the whole screen as `name`.png under $VELKARI_SCREENSHOTS, when pictures are asked for. */
export async function savePicture(app, name) {
  const shots = process.env.VELKARI_SCREENSHOTS;
  if (!shots) return;
  await settle();
  await run("import", ["-display", app.display, "-window", "root", join(shots, `${name}.png`)]);
}

/**
 * The mean and the highest brightness (0..1) of a page rectangle {x, y, width, height} as the X
 * server draws it, and the mean colour as [r, g, b] (0..255). The window has no frame, so page
 * coordinates are the window's position plus the rectangle's.
 */
export async function regionBrightness(app, rect) {
  await settle();
  const win = await windowOrigin(app);
  const x = Math.round(win.x + rect.x);
  const y = Math.round(win.y + rect.y);
  const w = Math.max(1, Math.round(rect.width));
  const h = Math.max(1, Math.round(rect.height));
  const { stdout } = await run("import", ["-display", app.display, "-window", "root", "-crop", `${w}x${h}+${x}+${y}`, "-depth", "8", "ppm:-"], {
    encoding: "buffer",
    maxBuffer: 64 * 1024 * 1024,
  });
  return readPpm(stdout);
}

/**
 * Where the X server shows the page's upper-left corner. WebDriver's window rectangle is what GTK
 * asked for; the server's window can be larger, with a shadow margin on every side and any
 * title strip GTK draws above the page, so the server is asked for the named top-level window
 * and the page is taken to sit at its bottom, inside an equal margin at the sides and below.
 */
async function windowOrigin(app) {
  const [title, innerWidth, innerHeight] = await app.execute("return [document.title, innerWidth, innerHeight]");
  const { stdout } = await run("xwininfo", ["-display", app.display, "-name", title]);
  const read = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(stdout)?.[1]);
  const [x, y, width, height] = ["Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"].map(read);
  if (![x, y, width, height].every(Number.isFinite)) throw new Error(`no window titled ${title}: ${stdout}`);
  const margin = (width - innerWidth) / 2;
  return { x: x + margin, y: y + height - margin - innerHeight };
}

function readPpm(buffer) {
  // "P6 <width> <height> <max>" then one byte per channel.
  const header = [];
  let at = 0;
  while (header.length < 4) {
    while (/\s/.test(String.fromCharCode(buffer[at]))) at++;
    let token = "";
    while (!/\s/.test(String.fromCharCode(buffer[at]))) token += String.fromCharCode(buffer[at++]);
    header.push(token);
  }
  at++;
  if (header[0] !== "P6") throw new Error(`not a P6 picture: ${header[0]}`);
  const pixels = Number(header[1]) * Number(header[2]);
  let sum = 0;
  let max = 0;
  const colour = [0, 0, 0];
  for (let i = 0; i < pixels; i++) {
    const r = buffer[at + i * 3];
    const g = buffer[at + i * 3 + 1];
    const b = buffer[at + i * 3 + 2];
    colour[0] += r;
    colour[1] += g;
    colour[2] += b;
    const light = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
    sum += light;
    if (light > max) max = light;
  }
  return { mean: sum / pixels, max, colour: colour.map((c) => Math.round(c / pixels)) };
}
