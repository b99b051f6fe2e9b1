import { describe, expect, it } from "vitest";
import { parseJson, stringifyJson } from "../src/bridge/json";

describe("parseJson", () => {
  it("keeps integers outside ±(2^53−1) exact as bigint and the rest as numbers", () => {
    const cases: [string, unknown][] = [
      ["9007199254740991", 9007199254740991],
      ["9007199254740992", 9007199254740992n],
      ["9007199254740993", 9007199254740993n],
      ["-9007199254740991", -9007199254740991],
      ["-9223372036854775808", -9223372036854775808n],
      ["18446744073709551615", 18446744073709551615n],
      ["1000000000000000", 1000000000000000],
      ["12345678901234567890.5", 12345678901234567890.5],
      ["1e300", 1e300],
      ["-0", -0],
      ["0.1", 0.1],
    ];
    for (const [text, expected] of cases) expect(parseJson(text), text).toEqual(expected);
  });

  it("parses whole answers like the platform parser, apart from big integers", () => {
    const text =
      '{"columns":["id","name"],"rows":[[9223372036854775807,"a\\"b\\u00e9\\ud83d\\ude00"],[1,null]],' +
      '"row_count":2,"execution_time_ms":0,"nested":{"t":true,"f":false,"e":[],"o":{}}}';
    const expected = JSON.parse(text.replace("9223372036854775807", "0"));
    expected.rows[0][0] = 9223372036854775807n;
    expect(parseJson(text)).toEqual(expected);
  });

  it("does not take digit runs inside strings for numbers", () => {
    expect(parseJson('["12345678901234567890", 5]')).toEqual(["12345678901234567890", 5]);
  });

  it("makes __proto__ an own member, never the prototype", () => {
    const v = parseJson('{"__proto__":{"polluted":1},"id":12345678901234567890}') as Record<string, unknown>;
    expect(Object.getPrototypeOf(v)).toBe(Object.prototype);
    expect(Object.keys(v)).toEqual(["__proto__", "id"]);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("rejects malformed text on both paths", () => {
    for (const bad of ["", "[1,]", "{\"a\":1,}", "01", "1.", "-", "[12345678901234567890", "\"\\x\"", "nul", "1 2"]) {
      expect(() => parseJson(bad), bad).toThrow(SyntaxError);
      expect(() => parseJson(`[9007199254740993,${bad}]`), bad).toThrow(SyntaxError);
    }
  });
});

describe("stringifyJson", () => {
  it("writes bigints as integer literals so values round-trip", () => {
    const value = { id: 9223372036854775807n, small: 5, list: [1n, "x", null], skip: undefined };
    const text = stringifyJson(value);
    expect(text).toBe('{"id":9223372036854775807,"small":5,"list":[1,"x",null]}');
    expect(parseJson(text)).toEqual({ id: 9223372036854775807n, small: 5, list: [1, "x", null] });
  });

  it("matches JSON.stringify for plain values", () => {
    const plain = { s: "é\n\"", n: [0, -1.5, 1e21], b: [true, false], o: { d: new Date(0) }, nan: NaN, u: [undefined] };
    expect(stringifyJson(plain)).toBe(JSON.stringify(plain));
  });
});
