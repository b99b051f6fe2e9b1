// The page in Chromium against `morvo --serve`: real bridge, real core.
// MORVO_BINARY names the executable (default: ../build/morvo).
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { chromium, type Browser, type Page } from "playwright-core";

const binary = resolve(process.env.MORVO_BINARY ?? join(__dirname, "../../build/morvo"));

let morvo: ChildProcess;
let home: string;
let url: string;
let origin: string;
let token: string;
let browser: Browser;

async function seam(body: object): Promise<unknown> {
  const r = await fetch(`${origin}/ipc/seam`, {
    method: "POST",
    headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
  return r.json();
}

// Opens the page and collects every console error and uncaught exception.
async function openPage(): Promise<{ page: Page; errors: string[] }> {
  const page = await browser.newPage();
  const errors: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  await page.waitForFunction(() => "__morvoBridge" in window);
  return { page, errors };
}

beforeAll(async () => {
  home = mkdtempSync(join(tmpdir(), "morvo-e2e-"));
  morvo = spawn(binary, ["--serve"], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      XDG_CACHE_HOME: join(home, "cache"),
    },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const firstLine = await new Promise<string>((ok, fail) => {
    const lines = createInterface({ input: morvo.stdout! });
    lines.once("line", ok);
    morvo.once("exit", (code) => fail(new Error(`morvo --serve exited with ${code}`)));
  });
  const m = /^(http:\/\/127\.0\.0\.1:\d+)\/#token=([0-9a-f]+)$/.exec(firstLine);
  if (!m) throw new Error(`unexpected first line: ${firstLine}`);
  [url, origin, token] = [firstLine, m[1], m[2]];
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
});

afterAll(async () => {
  await browser?.close();
  morvo?.kill("SIGTERM");
  if (home) rmSync(home, { recursive: true, force: true });
});

describe("the page under morvo --serve", () => {
  it("loads without console errors and reaches the core through the bridge", async () => {
    const { page, errors } = await openPage();
    expect(await page.title()).toBe("Morvo — SQL Management Desktop App");
    expect(await page.locator("#root").innerText()).not.toBe("");
    // The token leaves the visible address once the bridge has it.
    expect(page.url()).toBe(`${origin}/`);
    const answer = await page.evaluate(() => (window as any).__morvoBridge.invoke("load_connections"));
    expect(answer).toEqual([]);
    const refused = await page.evaluate(() =>
      (window as any).__morvoBridge.invoke("fs|read_dir", { path: "/" }).catch((e: unknown) => e),
    );
    expect(refused).toBe("Command fs|read_dir not allowed by ACL");
    // A reload keeps working without the token in the address.
    await page.reload();
    await page.waitForFunction(() => "__morvoBridge" in window);
    expect(await page.evaluate(() => (window as any).__morvoBridge.invoke("load_connections"))).toEqual([]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it("keeps a 64-bit integer unrounded", async () => {
    const { page } = await openPage();
    // The answer text as the core writes it for a BIGINT id.
    await page.route("**/ipc/invoke", (route) =>
      route.fulfill({ contentType: "application/json", body: '{"ok":{"rows":[[9223372036854775807,9007199254740993,42]]}}' }),
    );
    const seen = await page.evaluate(async () => {
      const r = await (window as any).__morvoBridge.invoke("get_table_data", {});
      return r.rows[0].map((v: unknown) => `${typeof v}:${String(v)}`);
    });
    expect(seen).toEqual(["bigint:9223372036854775807", "bigint:9007199254740993", "number:42"]);
    await page.unroute("**/ipc/invoke");

    // And through the real core: the demo answers the literal as it is.
    const viaCore = await page.evaluate(async () => {
      const bridge = (window as any).__morvoBridge;
      const demo = await bridge.invoke("connect_demo");
      const r = await bridge.invoke("execute_query", {
        connectionId: demo[0],
        database: "main",
        query: "SELECT 9007199254740993 AS big",
        queryId: crypto.randomUUID(),
      });
      return `${typeof r.rows[0][0]}:${String(r.rows[0][0])}`;
    });
    expect(viaCore).toBe("bigint:9007199254740993");
    await page.close();
  });

  it("runs no inline script: the policy allows only the app's own scripts", async () => {
    const { page } = await openPage();
    const ran = await page.evaluate(() => {
      const s = document.createElement("script");
      s.textContent = "window.__inline = true";
      document.head.appendChild(s);
      return (window as any).__inline === true;
    });
    expect(ran).toBe(false);
    await page.close();
  });

  it("writes a file at the path picked in the save dialog and hears events", async () => {
    const { page } = await openPage();
    const target = join(home, "export.csv");
    expect(await seam({ op: "queue_dialog_answer", dialog: "save", path: target })).toEqual({ ok: null });
    const picked = await page.evaluate(async () => {
      const bridge = (window as any).__morvoBridge;
      const path = await bridge.saveDialog({ filters: [{ name: "CSV", extensions: ["csv"] }] });
      await bridge.writeTextFile(path, "id\n9223372036854775807\n");
      return path;
    });
    expect(picked).toBe(target);
    expect(readFileSync(target, "utf8")).toBe("id\n9223372036854775807\n");

    await page.evaluate(async () => {
      const w = window as any;
      w.__events = [];
      await w.__morvoBridge.listen("mqtt-message", (e: any) => w.__events.push(String(e.payload.timestamp_ms)));
    });
    expect(
      await seam({ op: "emit_event", event: "mqtt-message", payload: { topic: "t", timestamp_ms: 1 } }),
    ).toEqual({ ok: null });
    await page.waitForFunction(() => (window as any).__events.length > 0);
    expect(await page.evaluate(() => (window as any).__events)).toEqual(["1"]);
    await page.close();
  });
});
