// Draws the application icon and writes every icon file the bundle lists:
// 32x32.png, 128x128.png, 128x128@2x.png, icon.ico (PNG images of 32, 16,
// 24, 48, 64 and 256 pixels, in that order) and icon.icns.
// Run with `node icons/make-icons.mjs` after changing the drawing; the
// outputs are committed.
import { deflateSync } from "node:zlib";
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

const lerp = (a, b, t) => a + (b - a) * t;
const mix = (c1, c2, t) => c1.map((v, i) => lerp(v, c2[i], t));

const TOP = [79, 70, 229];
const BOTTOM = [124, 58, 237];
const WHITE = [255, 255, 255];
const LID = [199, 210, 254];

// Colour of the point (x, y) in the unit square, or null when transparent.
function paint(x, y) {
  // Rounded square.
  const r = 0.22, m = 0.04;
  const qx = Math.max(Math.abs(x - 0.5) - (0.5 - m - r), 0);
  const qy = Math.max(Math.abs(y - 0.5) - (0.5 - m - r), 0);
  if (qx * qx + qy * qy > r * r) return null;
  const bg = mix(TOP, BOTTOM, y);

  // A database cylinder: body, lid and two bands.
  const cx = 0.5, rx = 0.24, ry = 0.075, top = 0.3, bottom = 0.7;
  const dx = (x - cx) / rx;
  if (Math.abs(dx) > 1) return bg;
  const arc = ry * Math.sqrt(1 - dx * dx);
  if (Math.abs(y - top) <= arc) return LID; // the lid seen from above
  if (y < top || y > bottom + arc) return bg;
  for (const band of [top + 0.13, top + 0.26]) {
    const edge = band + arc;
    if (y > edge && y < edge + 0.03) return bg;
  }
  return WHITE;
}

function render(size) {
  const px = Buffer.alloc(size * size * 4);
  const n = 4; // 4x4 samples per pixel
  for (let j = 0; j < size; j++) {
    for (let i = 0; i < size; i++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sj = 0; sj < n; sj++) {
        for (let si = 0; si < n; si++) {
          const c = paint((i + (si + 0.5) / n) / size, (j + (sj + 0.5) / n) / size);
          if (!c) continue;
          r += c[0]; g += c[1]; b += c[2]; a += 1;
        }
      }
      const o = (j * size + i) * 4;
      if (a > 0) {
        px[o] = Math.round(r / a);
        px[o + 1] = Math.round(g / a);
        px[o + 2] = Math.round(b / a);
      }
      px[o + 3] = Math.round((a / (n * n)) * 255);
    }
  }
  return px;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, k) => {
  let c = k;
  for (let i = 0; i < 8; i++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const byte of buf) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
function png(size) {
  const px = render(size);
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let j = 0; j < size; j++) px.copy(raw, j * (size * 4 + 1) + 1, j * size * 4, (j + 1) * size * 4);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

function ico(sizes) {
  const images = sizes.map(png);
  const head = Buffer.alloc(6 + 16 * sizes.length);
  head.writeUInt16LE(0, 0);
  head.writeUInt16LE(1, 2);
  head.writeUInt16LE(sizes.length, 4);
  let offset = head.length;
  sizes.forEach((s, k) => {
    const e = 6 + 16 * k;
    head[e] = s >= 256 ? 0 : s;
    head[e + 1] = s >= 256 ? 0 : s;
    head.writeUInt16LE(1, e + 4); // planes
    head.writeUInt16LE(32, e + 6); // bits per pixel
    head.writeUInt32LE(images[k].length, e + 8);
    head.writeUInt32LE(offset, e + 12);
    offset += images[k].length;
  });
  return Buffer.concat([head, ...images]);
}

function icns(entries) {
  const parts = entries.map(([type, size]) => {
    const data = png(size);
    const h = Buffer.alloc(8);
    h.write(type, 0, "ascii");
    h.writeUInt32BE(data.length + 8, 4);
    return Buffer.concat([h, data]);
  });
  const body = Buffer.concat(parts);
  const h = Buffer.alloc(8);
  h.write("icns", 0, "ascii");
  h.writeUInt32BE(body.length + 8, 4);
  return Buffer.concat([h, body]);
}

writeFileSync(join(here, "32x32.png"), png(32));
writeFileSync(join(here, "128x128.png"), png(128));
writeFileSync(join(here, "128x128@2x.png"), png(256));
writeFileSync(join(here, "icon.ico"), ico([32, 16, 24, 48, 64, 256]));
writeFileSync(join(here, "icon.icns"), icns([["icp4", 16], ["icp5", 32], ["ic07", 128], ["ic08", 256]]));
