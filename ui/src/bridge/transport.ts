// The two ways the page reaches the shell. Answers are parsed losslessly
// (json.ts); event payloads are handed on as text.
//
// - Window: the WebKit script-message handler "morvo". A request is the text
//   {"id":N,"cmd":"..","args":{..}}; the shell answers by calling
//   window.__morvoIpc.answer(id, ok, text) and delivers events through
//   window.__morvoIpc.event(name, payloadText).
// - Serve (`morvo --serve`): POST /ipc/invoke and the Server-Sent Events
//   stream GET /ipc/events, both carrying the run's token, which the page
//   receives in its address as #token=...

import { parseJson, type JsonValue } from "./json";

export interface Transport {
  /** Sends one invocation; resolves with the parsed answer, rejects with the error text (a string). */
  invoke(cmd: string, argsText: string): Promise<JsonValue>;
  /** Starts delivering events (once); the handler gets the name and the payload's JSON text. */
  subscribe(handler: (event: string, payloadText: string) => void): void;
}

interface WebKitMessageHandler {
  postMessage(message: string): void;
}

interface PageWindow {
  webkit?: { messageHandlers?: { morvo?: WebKitMessageHandler } };
  __morvoIpc?: unknown;
}

/** The window transport when the page runs inside the shell's web view, else the serve transport. */
export function pickTransport(win: Window & typeof globalThis = window): Transport {
  const handler = (win as unknown as PageWindow).webkit?.messageHandlers?.morvo;
  if (handler) return new WindowTransport(win, handler);
  return new ServeTransport(win, readServeToken(win));
}

class WindowTransport implements Transport {
  private nextId = 1;
  private readonly pending = new Map<number, { resolve: (v: JsonValue) => void; reject: (e: string) => void }>();
  private eventHandler: ((event: string, payloadText: string) => void) | null = null;

  constructor(
    win: Window,
    private readonly handler: WebKitMessageHandler,
  ) {
    const receiver = Object.freeze({
      answer: (id: number, ok: boolean, text: string) => {
        const entry = this.pending.get(id);
        if (!entry) return;
        this.pending.delete(id);
        if (!ok) {
          entry.reject(text);
          return;
        }
        try {
          entry.resolve(parseJson(text));
        } catch (e) {
          entry.reject(`Invalid answer: ${String(e)}`);
        }
      },
      event: (name: string, payloadText: string) => {
        this.eventHandler?.(name, payloadText);
      },
    });
    Object.defineProperty(win, "__morvoIpc", { value: receiver, writable: false, configurable: false });
  }

  invoke(cmd: string, argsText: string): Promise<JsonValue> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.handler.postMessage(`{"id":${id},"cmd":${JSON.stringify(cmd)},"args":${argsText}}`);
      } catch (e) {
        this.pending.delete(id);
        reject(String(e));
      }
    });
  }

  subscribe(handler: (event: string, payloadText: string) => void): void {
    this.eventHandler = handler;
  }
}

const TOKEN_KEY = "morvo-serve-token";

// The token arrives once in the address; it is moved to session storage so a
// reload of the page keeps working, and taken out of the visible address.
function readServeToken(win: Window): string {
  const match = /(?:^#|&)token=([^&]+)/.exec(win.location.hash);
  if (match) {
    const token = decodeURIComponent(match[1]);
    try {
      win.sessionStorage.setItem(TOKEN_KEY, token);
      win.history.replaceState(null, "", win.location.pathname + win.location.search);
    } catch {
      // Storage may be unavailable; the token still works for this page.
    }
    return token;
  }
  try {
    return win.sessionStorage.getItem(TOKEN_KEY) ?? "";
  } catch {
    return "";
  }
}

class ServeTransport implements Transport {
  private eventHandler: ((event: string, payloadText: string) => void) | null = null;

  constructor(
    private readonly win: Window & typeof globalThis,
    private readonly token: string,
  ) {}

  async invoke(cmd: string, argsText: string): Promise<JsonValue> {
    let response: Response;
    try {
      response = await this.win.fetch("/ipc/invoke", {
        method: "POST",
        headers: { Authorization: `Bearer ${this.token}`, "Content-Type": "application/json" },
        body: `{"cmd":${JSON.stringify(cmd)},"args":${argsText}}`,
      });
    } catch (e) {
      throw `IPC request failed: ${String(e)}`;
    }
    const text = await response.text();
    if (!response.ok) throw `IPC request failed: HTTP ${response.status}`;
    let envelope: JsonValue;
    try {
      envelope = parseJson(text);
    } catch (e) {
      throw `Invalid answer: ${String(e)}`;
    }
    if (envelope !== null && typeof envelope === "object" && !Array.isArray(envelope)) {
      if (typeof envelope.err === "string") throw envelope.err;
      if ("ok" in envelope) return envelope.ok;
    }
    throw "Invalid answer: not an answer envelope";
  }

  subscribe(handler: (event: string, payloadText: string) => void): void {
    if (this.eventHandler) {
      this.eventHandler = handler;
      return;
    }
    this.eventHandler = handler;
    void this.streamEvents();
  }

  // Reads the event stream; reconnects after a pause when it ends or fails.
  private async streamEvents(): Promise<void> {
    for (;;) {
      try {
        const response = await this.win.fetch("/ipc/events", {
          headers: { Authorization: `Bearer ${this.token}`, Accept: "text/event-stream" },
          cache: "no-store",
        });
        if (response.ok && response.body) {
          const parser = new SseParser((event, data) => this.eventHandler?.(event, data));
          const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
          for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            parser.push(value);
          }
        }
      } catch {
        // fall through to the pause and reconnect
      }
      await new Promise((r) => setTimeout(r, 1000));
    }
  }
}

/** Splits a Server-Sent Events byte stream (as text chunks) into (event, data) pairs. */
export class SseParser {
  private buffer = "";
  private eventName = "";
  private data: string[] = [];

  constructor(private readonly onEvent: (event: string, data: string) => void) {}

  push(chunk: string): void {
    this.buffer += chunk;
    let nl: number;
    while ((nl = this.buffer.search(/\r\n|\r|\n/)) >= 0) {
      const line = this.buffer.slice(0, nl);
      const sep = this.buffer.startsWith("\r\n", nl) ? 2 : 1;
      // A lone \r at the end of a chunk may be the first half of \r\n.
      if (sep === 1 && this.buffer[nl] === "\r" && nl === this.buffer.length - 1) break;
      this.buffer = this.buffer.slice(nl + sep);
      this.line(line);
    }
  }

  private line(line: string): void {
    if (line === "") {
      if (this.data.length > 0) this.onEvent(this.eventName || "message", this.data.join("\n"));
      this.eventName = "";
      this.data = [];
      return;
    }
    if (line.startsWith(":")) return; // keep-alive comment
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "event") this.eventName = value;
    else if (field === "data") this.data.push(value);
  }
}
