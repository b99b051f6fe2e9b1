// The only module that talks to the shell: core commands, events and the
// facility commands the interface uses (dialogs, files, clipboard read).
//
// Every call completes with the answer, parsed losslessly (integers outside
// ±(2^53−1) arrive as bigint, see json.ts), or fails with the shell's error
// text as a plain string, to be shown unchanged.

import { parseJson, stringifyJson, type JsonValue } from "./json";
import { pickTransport, type Transport } from "./transport";

export { parseJson, stringifyJson, type JsonValue } from "./json";

export type UnlistenFn = () => void;
export interface BridgeEvent {
  event: string;
  payload: JsonValue;
}
export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface DialogOptions {
  title?: string;
  filters?: DialogFilter[];
  /** A folder, a file name, or a path whose folder and name are proposed. */
  defaultPath?: string;
}

/** The bridge over one transport; the page uses the shared instance below. */
export class Bridge {
  private readonly handlers = new Map<number, { event: string; handler: (e: BridgeEvent) => void }>();
  private subscribed = false;
  private nextListenerId = 1;

  constructor(private readonly transport: Transport) {}

  /** Invokes a command with one object of arguments; rejects with the exact error text. */
  invoke<T = JsonValue>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    let argsText: string;
    try {
      argsText = stringifyJson(args);
    } catch (e) {
      return Promise.reject(`invalid args: ${String(e)}`);
    }
    return this.transport.invoke(cmd, argsText) as Promise<T>;
  }

  /** Calls `handler` for every `event` until the returned function is called. */
  async listen(event: string, handler: (e: BridgeEvent) => void): Promise<UnlistenFn> {
    if (!this.subscribed) {
      this.subscribed = true;
      this.transport.subscribe((name, payloadText) => this.deliver(name, payloadText));
    }
    // The page names its listener, so the handler is in place before the
    // shell starts forwarding and no event falls between the two.
    const id = this.nextListenerId++;
    this.handlers.set(id, { event, handler });
    try {
      await this.invoke("core:event|listen", { event, id });
    } catch (e) {
      this.handlers.delete(id);
      throw e;
    }
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      this.handlers.delete(id);
      this.invoke("core:event|unlisten", { event, id }).catch((e) =>
        console.warn("unlisten failed:", e),
      );
    };
  }

  /** Asks for one existing file; null when the user cancels. */
  openDialog(options: DialogOptions = {}): Promise<string | null> {
    return this.invoke<string | null>("dialog|open", { ...options });
  }

  /** Asks for a file to write (confirming an overwrite); null when the user cancels. */
  saveDialog(options: DialogOptions = {}): Promise<string | null> {
    return this.invoke<string | null>("dialog|save", { ...options });
  }

  /** Reads a whole UTF-8 text file at a picked path. */
  readTextFile(path: string): Promise<string> {
    return this.invoke<string>("fs|read_text_file", { path });
  }

  /** Replaces a file at a picked path with `contents` as UTF-8. */
  async writeTextFile(path: string, contents: string): Promise<void> {
    await this.invoke("fs|write_text_file", { path, contents });
  }

  /** Replaces a file at a picked path with raw bytes. */
  async writeFile(path: string, bytes: Uint8Array): Promise<void> {
    await this.invoke("fs|write_file", { path, dataBase64: toBase64(bytes) });
  }

  /** The clipboard's text ("" when it holds none). */
  readClipboardText(): Promise<string> {
    return this.invoke<string>("clipboard-manager|read_text");
  }

  private deliver(name: string, payloadText: string): void {
    let payload: JsonValue;
    try {
      payload = parseJson(payloadText);
    } catch (e) {
      console.warn(`dropped a malformed "${name}" event:`, e);
      return;
    }
    for (const { event, handler } of [...this.handlers.values()]) {
      if (event !== name) continue;
      try {
        handler({ event: name, payload });
      } catch (e) {
        console.error(`"${name}" listener failed:`, e);
      }
    }
  }
}

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

let shared: Bridge | null = null;

/** The page's bridge, on the transport picked at first use. */
export function bridge(): Bridge {
  shared ??= new Bridge(pickTransport());
  return shared;
}

/**
 * Picks the transport at page start (the serve transport takes its token out
 * of the address then) and offers the bridge to automation as
 * window.__morvoBridge; it grants nothing the page could not already call.
 */
export function startBridge(): Bridge {
  const b = bridge();
  Object.defineProperty(window, "__morvoBridge", { value: b, writable: false, configurable: false });
  return b;
}

/** Invokes a core or facility command through the page's bridge. */
export function invoke<T = JsonValue>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

/** Listens for a shell event through the page's bridge. */
export function listen(event: string, handler: (e: BridgeEvent) => void): Promise<UnlistenFn> {
  return bridge().listen(event, handler);
}

export const openDialog = (options?: DialogOptions) => bridge().openDialog(options);
export const saveDialog = (options?: DialogOptions) => bridge().saveDialog(options);
export const readTextFile = (path: string) => bridge().readTextFile(path);
export const writeTextFile = (path: string, contents: string) => bridge().writeTextFile(path, contents);
export const writeFile = (path: string, bytes: Uint8Array) => bridge().writeFile(path, bytes);
export const readClipboardText = () => bridge().readClipboardText();
