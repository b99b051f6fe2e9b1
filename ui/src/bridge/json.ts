// Lossless JSON for everything that crosses the bridge.
//
// Representation of numbers, used everywhere in the interface:
// - an integer literal (no fraction, no exponent) whose value lies within
//   ±(2^53−1) is a `number`;
// - an integer literal outside that range is a `bigint` holding its exact
//   value (tables have BIGINT ids: an edit keyed on a rounded id would hit
//   another row);
// - every other number (with a fraction or an exponent) is a `number`, as
//   the platform parser reads it.
// `stringifyJson` writes a `bigint` back as a bare integer literal, so a
// value read from an answer can be sent in a later command unchanged.

export type JsonValue =
  | null
  | boolean
  | number
  | bigint
  | string
  | JsonValue[]
  | { [key: string]: JsonValue };

// A run of 16 digits is the shortest text that can hold an unsafe integer.
const MAYBE_UNSAFE_INTEGER = /\d{16}/;

/** Parses JSON text; integers outside ±(2^53−1) become exact bigints. */
export function parseJson(text: string): JsonValue {
  // Fast path: without a 16-digit run anywhere, the platform parser cannot
  // lose precision on an integer.
  if (!MAYBE_UNSAFE_INTEGER.test(text)) return JSON.parse(text) as JsonValue;
  return new Parser(text).parseDocument();
}

/** Writes JSON text compactly; bigints become integer literals. */
export function stringifyJson(value: unknown): string {
  const out: string[] = [];
  writeValue(value, out, new Set());
  return out.join("");
}

function writeValue(value: unknown, out: string[], seen: Set<object>): boolean {
  switch (typeof value) {
    case "bigint":
      out.push(value.toString());
      return true;
    case "string":
      out.push(JSON.stringify(value));
      return true;
    case "number":
      out.push(Number.isFinite(value) ? String(value) : "null");
      return true;
    case "boolean":
      out.push(value ? "true" : "false");
      return true;
    case "undefined":
    case "function":
    case "symbol":
      return false;
  }
  if (value === null) {
    out.push("null");
    return true;
  }
  const obj = value as { toJSON?: () => unknown };
  if (typeof obj.toJSON === "function") return writeValue(obj.toJSON(), out, seen);
  if (seen.has(obj)) throw new TypeError("Converting circular structure to JSON");
  seen.add(obj);
  if (Array.isArray(obj)) {
    out.push("[");
    obj.forEach((item, i) => {
      if (i > 0) out.push(",");
      if (!writeValue(item, out, seen)) out.push("null");
    });
    out.push("]");
  } else {
    out.push("{");
    let first = true;
    for (const key of Object.keys(obj)) {
      const mark = out.length;
      out.push(first ? "" : ",", JSON.stringify(key), ":");
      if (writeValue((obj as Record<string, unknown>)[key], out, seen)) {
        first = false;
      } else {
        out.length = mark; // undefined members are left out, as JSON.stringify does
      }
    }
    out.push("}");
  }
  seen.delete(obj);
  return true;
}

const MAX_DEPTH = 10_000;

class Parser {
  private pos = 0;
  private depth = 0;

  constructor(private readonly text: string) {}

  parseDocument(): JsonValue {
    this.skipSpace();
    const value = this.parseValue();
    this.skipSpace();
    if (this.pos !== this.text.length) this.fail("Unexpected non-whitespace character after JSON");
    return value;
  }

  private fail(message: string): never {
    throw new SyntaxError(`${message} at position ${this.pos}`);
  }

  private skipSpace(): void {
    const t = this.text;
    let p = this.pos;
    for (;;) {
      const c = t.charCodeAt(p);
      if (c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09) p++;
      else break;
    }
    this.pos = p;
  }

  private parseValue(): JsonValue {
    const c = this.text.charCodeAt(this.pos);
    if (c === 0x22) return this.parseString();
    if (c === 0x7b) return this.parseObject();
    if (c === 0x5b) return this.parseArray();
    if (c === 0x2d || (c >= 0x30 && c <= 0x39)) return this.parseNumber();
    if (this.text.startsWith("true", this.pos)) {
      this.pos += 4;
      return true;
    }
    if (this.text.startsWith("false", this.pos)) {
      this.pos += 5;
      return false;
    }
    if (this.text.startsWith("null", this.pos)) {
      this.pos += 4;
      return null;
    }
    return this.fail(Number.isNaN(c) ? "Unexpected end of JSON input" : "Unexpected token");
  }

  private enter(): void {
    if (++this.depth > MAX_DEPTH) this.fail("JSON nested too deeply");
  }

  private parseObject(): JsonValue {
    this.enter();
    this.pos++; // {
    const obj: { [key: string]: JsonValue } = {};
    this.skipSpace();
    if (this.text.charCodeAt(this.pos) === 0x7d) {
      this.pos++;
      this.depth--;
      return obj;
    }
    for (;;) {
      this.skipSpace();
      if (this.text.charCodeAt(this.pos) !== 0x22) this.fail("Expected a property name");
      const key = this.parseString();
      this.skipSpace();
      if (this.text.charCodeAt(this.pos) !== 0x3a) this.fail("Expected ':'");
      this.pos++;
      this.skipSpace();
      const value = this.parseValue();
      if (key === "__proto__") {
        // An own member, as JSON.parse makes it; plain assignment would
        // replace the object's prototype.
        Object.defineProperty(obj, key, { value, writable: true, enumerable: true, configurable: true });
      } else {
        obj[key] = value;
      }
      this.skipSpace();
      const c = this.text.charCodeAt(this.pos++);
      if (c === 0x2c) continue;
      if (c === 0x7d) break;
      this.pos--;
      this.fail("Expected ',' or '}'");
    }
    this.depth--;
    return obj;
  }

  private parseArray(): JsonValue {
    this.enter();
    this.pos++; // [
    const arr: JsonValue[] = [];
    this.skipSpace();
    if (this.text.charCodeAt(this.pos) === 0x5d) {
      this.pos++;
      this.depth--;
      return arr;
    }
    for (;;) {
      this.skipSpace();
      arr.push(this.parseValue());
      this.skipSpace();
      const c = this.text.charCodeAt(this.pos++);
      if (c === 0x2c) continue;
      if (c === 0x5d) break;
      this.pos--;
      this.fail("Expected ',' or ']'");
    }
    this.depth--;
    return arr;
  }

  private parseString(): string {
    const t = this.text;
    const start = this.pos; // at the opening quote
    let p = start + 1;
    let escaped = false;
    for (;;) {
      const c = t.charCodeAt(p);
      if (Number.isNaN(c)) {
        this.pos = p;
        this.fail("Unterminated string in JSON");
      }
      if (c === 0x22) break;
      if (c < 0x20) {
        this.pos = p;
        this.fail("Bad control character in string literal");
      }
      if (c === 0x5c) {
        escaped = true;
        p += 2;
      } else {
        p++;
      }
    }
    this.pos = p + 1;
    if (!escaped) return t.slice(start + 1, p);
    try {
      // The platform decodes escapes (surrogate pairs included) exactly.
      return JSON.parse(t.slice(start, p + 1)) as string;
    } catch {
      this.pos = start;
      return this.fail("Bad escape in string literal");
    }
  }

  private parseNumber(): JsonValue {
    const t = this.text;
    const start = this.pos;
    let p = start;
    if (t.charCodeAt(p) === 0x2d) p++;
    const firstDigit = p;
    if (t.charCodeAt(p) === 0x30) {
      p++;
    } else {
      while (isDigit(t.charCodeAt(p))) p++;
    }
    if (p === firstDigit) {
      this.pos = p;
      this.fail("No number after minus sign in JSON");
    }
    let integer = true;
    if (t.charCodeAt(p) === 0x2e) {
      integer = false;
      p++;
      const fracStart = p;
      while (isDigit(t.charCodeAt(p))) p++;
      if (p === fracStart) {
        this.pos = p;
        this.fail("Unterminated fractional number in JSON");
      }
    }
    const e = t.charCodeAt(p);
    if (e === 0x65 || e === 0x45) {
      integer = false;
      p++;
      const sign = t.charCodeAt(p);
      if (sign === 0x2b || sign === 0x2d) p++;
      const expStart = p;
      while (isDigit(t.charCodeAt(p))) p++;
      if (p === expStart) {
        this.pos = p;
        this.fail("Exponent part is missing a number in JSON");
      }
    }
    this.pos = p;
    const literal = t.slice(start, p);
    const value = Number(literal);
    if (integer && !Number.isSafeInteger(value)) return BigInt(literal);
    return value;
  }
}

function isDigit(c: number): boolean {
  return c >= 0x30 && c <= 0x39;
}
