import { describe, expect, it, vi } from "vitest";
import { Bridge } from "../src/bridge";
import { pickTransport, SseParser } from "../src/bridge/transport";
import type { JsonValue } from "../src/bridge/json";

// A page window with the WebKit message handler; `sent` holds every message.
function fakeWebKitWindow() {
  const sent: { id: number; cmd: string; args: unknown }[] = [];
  const win = {
    webkit: { messageHandlers: { morvo: { postMessage: (m: string) => sent.push(JSON.parse(m)) } } },
  } as unknown as Window & typeof globalThis & { __morvoIpc: { answer: Function; event: Function } };
  return { win, sent };
}

describe("window transport", () => {
  it("resolves with the lossless answer and rejects with the exact error text", async () => {
    const { win, sent } = fakeWebKitWindow();
    const bridge = new Bridge(pickTransport(win));
    const ok = bridge.invoke("execute_query", { connectionId: "c", id: 9007199254740993n });
    const bad = bridge.invoke("connect", {});
    expect(sent.map((m) => m.cmd)).toEqual(["execute_query", "connect"]);
    win.__morvoIpc.answer(sent[1].id, false, "Connection not found");
    win.__morvoIpc.answer(sent[0].id, true, '{"rows":[[9007199254740993]]}');
    await expect(ok).resolves.toEqual({ rows: [[9007199254740993n]] });
    await expect(bad).rejects.toBe("Connection not found");
  });

  it("sends bigint arguments unrounded", () => {
    const { win, sent } = fakeWebKitWindow();
    const messages: string[] = [];
    (win as any).webkit.messageHandlers.morvo.postMessage = (m: string) => messages.push(m);
    void new Bridge(pickTransport(win)).invoke("x", { id: 9223372036854775807n });
    expect(messages[0]).toContain('"args":{"id":9223372036854775807}');
    expect(sent).toHaveLength(0);
  });

  it("delivers events to listeners of that event until they unlisten", async () => {
    const { win, sent } = fakeWebKitWindow();
    const bridge = new Bridge(pickTransport(win));
    const got: JsonValue[] = [];
    const pending = bridge.listen("mqtt-message", (e) => got.push(e.payload));
    const listen = sent[0];
    expect(listen.cmd).toBe("core:event|listen");
    // An event that arrives before the shell confirms is not lost.
    win.__morvoIpc.event("mqtt-message", '{"n":1}');
    win.__morvoIpc.answer(listen.id, true, String((listen.args as { id: number }).id));
    const unlisten = await pending;
    win.__morvoIpc.event("other-event", '{"n":2}');
    win.__morvoIpc.event("mqtt-message", '{"n":18446744073709551615}');
    unlisten();
    expect(sent[1]).toMatchObject({ cmd: "core:event|unlisten", args: { event: "mqtt-message" } });
    win.__morvoIpc.event("mqtt-message", '{"n":4}');
    expect(got).toEqual([{ n: 1 }, { n: 18446744073709551615n }]);
  });

  it("names the facility commands the grant allows", async () => {
    const { win, sent } = fakeWebKitWindow();
    const bridge = new Bridge(pickTransport(win));
    void bridge.openDialog({ filters: [{ name: "CSV", extensions: ["csv"] }] });
    void bridge.saveDialog();
    void bridge.readTextFile("/p");
    void bridge.writeTextFile("/p", "t");
    void bridge.writeFile("/p", new Uint8Array([0, 255, 80]));
    void bridge.readClipboardText();
    expect(sent.map((m) => [m.cmd, m.args])).toEqual([
      ["dialog|open", { filters: [{ name: "CSV", extensions: ["csv"] }] }],
      ["dialog|save", {}],
      ["fs|read_text_file", { path: "/p" }],
      ["fs|write_text_file", { path: "/p", contents: "t" }],
      ["fs|write_file", { path: "/p", dataBase64: "AP9Q" }],
      ["clipboard-manager|read_text", {}],
    ]);
  });
});

describe("serve transport", () => {
  function serveWindow(hash: string, fetchImpl: typeof fetch) {
    const store = new Map<string, string>();
    return {
      location: { hash, pathname: "/", search: "" },
      history: { replaceState: vi.fn() },
      sessionStorage: { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => store.set(k, v) },
      fetch: fetchImpl,
    } as unknown as Window & typeof globalThis;
  }

  it("carries the token from the address and unwraps the answer envelope", async () => {
    const fetchImpl = vi.fn(async (_url: string, init: RequestInit) => {
      const body = JSON.parse(init.body as string);
      const text = body.cmd === "bad" ? '{"err":"Command bad not found"}' : '{"ok":{"id":12345678901234567890}}';
      return new Response(text, { status: 200 });
    });
    const win = serveWindow("#token=abc123", fetchImpl as unknown as typeof fetch);
    const bridge = new Bridge(pickTransport(win));
    await expect(bridge.invoke("good")).resolves.toEqual({ id: 12345678901234567890n });
    await expect(bridge.invoke("bad")).rejects.toBe("Command bad not found");
    const [url, init] = fetchImpl.mock.calls[0];
    expect(url).toBe("/ipc/invoke");
    expect((init.headers as Record<string, string>).Authorization).toBe("Bearer abc123");
    expect(win.history.replaceState).toHaveBeenCalled();
  });
});

describe("SseParser", () => {
  it("splits events across chunk boundaries and line endings", () => {
    const got: [string, string][] = [];
    const p = new SseParser((e, d) => got.push([e, d]));
    for (const chunk of [": connected\n\nevent: mqtt-", "message\ndata: {\"a\":", "1}\r", "\n\r\ndata: x\n", "data: y\n\n"]) {
      p.push(chunk);
    }
    expect(got).toEqual([
      ["mqtt-message", '{"a":1}'],
      ["message", "x\ny"],
    ]);
  });
});
