import { readdirSync, readFileSync } from "node:fs";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { BRIDGE_READY_COMMAND, HOST_COMMANDS, HOST_MESSAGE_HANDLER } from "../logic/hostCommands";
import { Harness, waitFor, type AppSession } from "./harness";

const harness = new Harness();
let app: AppSession;

beforeAll(async () => {
  await harness.start();
  app = await harness.open();
});
afterAll(async () => {
  await harness.stop();
});

// The libraries the application's web process has mapped.
function webProcessMaps(): string {
  const app = harness.appPid();
  const web = readdirSync(`/proc/${app}/task`)
    .flatMap((task) => readFileSync(`/proc/${app}/task/${task}/children`, "utf8").split(" "))
    .filter((pid) => pid !== "" && readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces"));
  return web.map((pid) => readFileSync(`/proc/${pid}/maps`, "utf8")).join("");
}

// Counts the batches that reach the page as evaluated scripts.
const COUNT_SCRIPTED = `
  const entry = window.__steloBridge;
  const deliver = entry.deliver;
  window.__scriptedBatches = 0;
  entry.deliver = (batch) => { window.__scriptedBatches++; deliver(batch); };
`;

// Collects events named `event` in the page until `count` arrived.
const COLLECT = `
  const [event, count, command, args, done] = arguments;
  const seen = [];
  const off = window.__steloDebug.subscribe(event, (e) => {
    seen.push(e.payload);
    if (seen.length === count) { off(); done({ seen }); }
  });
  window.__steloDebug.invoke(command, args).catch((error) => done({ error: String(error) }));
  setTimeout(() => done({ seen, timedOut: true }), 50000);
`;

describe("the real application", () => {
  it("shows the console in a window of the right title and sizes", async () => {
    expect(await app.driver.getTitle()).toBe("Corvel Stelo");
    const rect = await app.driver.manage().window().getRect();
    expect(rect.width).toBeGreaterThanOrEqual(1280);
    expect(rect.height).toBeGreaterThanOrEqual(820);
    const inner = await app.driver.executeScript<[number, number]>("return [innerWidth, innerHeight]");
    expect(inner).toEqual([1280, 820]);

    // The window cannot be made smaller than its minimum inner size.
    await app.driver.manage().window().setRect({ width: 600, height: 400 });
    const shrunk = await app.driver.executeScript<[number, number]>("return [innerWidth, innerHeight]");
    expect(shrunk[0]).toBeGreaterThanOrEqual(1040);
    expect(shrunk[1]).toBeGreaterThanOrEqual(720);
    await app.driver.manage().window().setRect({ width: 1280, height: 820 });
  });

  it("answers commands with values and failure texts", async () => {
    const reply = await app.run<unknown>(`
      const done = arguments[arguments.length - 1];
      const d = window.__steloDebug;
      Promise.all([
        d.invoke("serial_status").then((v) => ({ value: v })),
        d.invoke("open_url", { url: "file:///etc/passwd" }).then((v) => ({ value: v }), (e) => ({ error: e })),
        d.invoke("connect_serial", { portName: "x", baudRate: "9600" }).then((v) => ({ value: v }), (e) => ({ error: e })),
        d.invoke("no_such_command").then((v) => ({ value: v }), (e) => ({ error: e })),
      ]).then(done);
    `);
    expect(reply).toEqual([
      { value: null },
      { error: "URL non autorisee" },
      { error: 'connect_serial: expected an integer for argument "baudRate"' },
      { error: 'bridge: unknown command "no_such_command"' },
    ]);
  });

  it("delivers events from worker threads in order, none lost, also a burst of 100 000", async () => {
    await app.driver.executeScript(COUNT_SCRIPTED);
    const result = await app.run<{ seen: { thread: number; seq: number; text: string }[]; timedOut?: boolean }>(
      COLLECT,
      "test-event",
      100_000,
      "__test_emit",
      { count: 50_000, threads: 2 },
    );
    expect(result.timedOut).toBeUndefined();
    expect(result.seen).toHaveLength(100_000);
    const next = [0, 0];
    for (const e of result.seen) {
      expect(e.seq).toBe(next[e.thread]);
      next[e.thread]++;
    }
    // The payload text reached the page unchanged, quotes and markup included;
    // the byte that is not UTF-8 reads as a replacement character.
    expect(result.seen[0].text).toBe('$GPHDT,274.1,T*0B\r\n"</script>\u0000\u2028\ufffd');
    // All of them through the page extension, none as a script.
    expect(webProcessMaps()).toContain("libstelo-page-extension.so");
    expect(await app.driver.executeScript("return window.__scriptedBatches")).toBe(0);
  });

  it("holds events during a reload and delivers them once the page is ready", async () => {
    // The events are emitted while the old page goes away and before the new
    // page's bridge has announced itself (it does so on its first subscription).
    // The command's reply is awaited before the reload: a message posted by a
    // page that is already going away may never reach the host.
    await app.run(
      `const done = arguments[arguments.length - 1];
       window.__steloDebug.invoke("__test_emit", { count: 2000, event: "held-event", delayMs: 500 }).then(done, done);`,
    );
    await app.driver.executeScript(`location.reload();`);
    await waitFor(app, "!!window.__steloDebug");
    const result = await app.run<{ seen: { seq: number }[]; timedOut?: boolean }>(COLLECT, "held-event", 2000, "__test_echo", {});
    expect(result.timedOut).toBeUndefined();
    expect(result.seen.map((e) => e.seq)).toEqual([...Array(2000).keys()]);
  });

  it("refuses to navigate away from the console", async () => {
    await app.driver.executeScript(`location.href = "https://example.invalid/";`);
    await new Promise((r) => setTimeout(r, 500));
    expect(await app.driver.getCurrentUrl()).toBe("stelo://app/index.html");
  });

  it("knows every command the console's map names", async () => {
    // Arguments that are not an object are refused before any command runs,
    // with the command's name: a name the host does not know is refused as unknown.
    const names = HOST_COMMANDS.filter((name) => name !== BRIDGE_READY_COMMAND);
    const replies = await app.run<Record<string, unknown>>(
      `const [handler, names, done] = arguments;
       Promise.all(names.map((cmd) => window.webkit.messageHandlers[handler].postMessage(JSON.stringify({ cmd, args: "x" }))))
         .then((raw) => done(Object.fromEntries(raw.map((r, i) => [names[i], JSON.parse(r)]))), (e) => done(String(e)));`,
      HOST_MESSAGE_HANDLER,
      names,
    );
    expect(replies).toEqual(Object.fromEntries(names.map((name) => [name, { ok: false, error: `${name}: arguments must be an object` }])));
  });

  it("refuses whatever else the page posts, with a reply, and goes on answering", async () => {
    // Straight to the message handler, around the console's own bridge code.
    const replies = await app.run<{ label: string; reply?: unknown; thrown?: string; ms: number }[]>(
      `
      const done = arguments[arguments.length - 1];
      const handler = window.webkit.messageHandlers[arguments[0]];
      const call = (cmd, args) => JSON.stringify({ cmd, args });
      const nested = (levels) => '{"cmd":"__test_echo","args":' + "[".repeat(levels) + "]".repeat(levels) + "}";
      const posts = [
        ["a number", 42],
        ["an object, not text", { cmd: "serial_status" }],
        ["null", null],
        ["not JSON", "serial_status"],
        ["JSON but not an object", '["serial_status"]'],
        ["a name that is not text", '{"cmd":7}'],
        ["a call followed by a NUL and more", '{"cmd":"serial_status"}\\u0000{"cmd":"disconnect_serial"}'],
        ["an unknown command", call("read_file", { path: "/etc/passwd" })],
        ["arguments of the wrong type", call("connect_serial", { portName: 1, baudRate: 9600 })],
        ["arguments that are not an object", call("send_line", "INFO")],
        ["a test hook given nonsense", call("__test_emit", { count: "many", threads: -5, event: 3 })],
        ["a test hook given no arguments", call("__test_emit")],
        ["deep but allowed", nested(60)],
        ["100 000 levels", nested(100000)],
        ["a million open brackets", '{"cmd":"send_line","args":' + "[".repeat(1000000)],
        ["still answering", call("serial_status", {})],
      ];
      (async () => {
        const out = [];
        for (const [label, message] of posts) {
          const started = performance.now();
          try {
            const raw = await handler.postMessage(message);
            out.push({ label, reply: JSON.parse(raw), ms: Math.round(performance.now() - started) });
          } catch (e) {
            out.push({ label, thrown: String(e), ms: Math.round(performance.now() - started) });
          }
        }
        done(out);
      })();
    `,
      HOST_MESSAGE_HANDLER,
    );
    const byLabel = Object.fromEntries(replies.map((r) => [r.label, r.reply ?? r.thrown]));
    const malformed = { ok: false, error: "bridge: malformed invocation" };
    const tooDeep = { ok: false, error: "bridge: message trop imbriqué (plus de 64 niveaux)" };
    expect(byLabel).toEqual({
      "a number": malformed,
      "an object, not text": malformed,
      null: malformed,
      "not JSON": malformed,
      "JSON but not an object": malformed,
      "a name that is not text": malformed,
      "a call followed by a NUL and more": malformed,
      "an unknown command": { ok: false, error: 'bridge: unknown command "read_file"' },
      "arguments of the wrong type": { ok: false, error: 'connect_serial: expected a string for argument "portName"' },
      "arguments that are not an object": { ok: false, error: "send_line: arguments must be an object" },
      "a test hook given nonsense": { ok: true, value: null },
      "a test hook given no arguments": { ok: true, value: null },
      "deep but allowed": { ok: true, value: JSON.parse("[".repeat(60) + "]".repeat(60)) },
      "100 000 levels": tooDeep,
      "a million open brackets": tooDeep,
      "still answering": { ok: true, value: null },
    });
    console.log(`hostile messages answered in: ${replies.map((r) => `${r.label} ${r.ms} ms`).join(", ")}`);
  });

  it("refuses a 100 MB message and goes on answering", { timeout: 240_000 }, async () => {
    // Most of the time goes into the engine handing the text over, about
    // half a second per megabyte on a loaded machine.
    await app.driver.manage().setTimeouts({ script: 200_000 });
    const replies = await app.run<unknown[]>(
      `
      const done = arguments[arguments.length - 1];
      const handler = window.webkit.messageHandlers[arguments[0]];
      const huge = JSON.stringify({ cmd: "send_line", args: { line: "a".repeat(100 * 1024 * 1024) } });
      (async () => [await handler.postMessage(huge), await handler.postMessage('{"cmd":"serial_status"}')])()
        .then((raw) => done(raw.map((r) => JSON.parse(r))), (e) => done(String(e)));
    `,
      HOST_MESSAGE_HANDLER,
    );
    await app.driver.manage().setTimeouts({ script: 60_000 });
    expect(replies).toEqual([
      { ok: false, error: "bridge: message trop volumineux (plus de 1 Mo)" },
      { ok: true, value: null },
    ]);
  });

  it("serves nothing but the embedded files on its scheme", async () => {
    const results = await app.run<Record<string, { status?: number; leaked?: boolean; error?: string }>>(`
      const done = arguments[arguments.length - 1];
      const addresses = [
        "stelo://app/index.html",
        "stelo://app/../../../../etc/passwd",
        "stelo://app/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
        "stelo://app/%252e%252e/%252e%252e/%252e%252e/etc/passwd",
        "stelo://app/..%2f..%2f..%2f..%2fetc%2fpasswd",
        "stelo://app//etc/passwd",
        "stelo://app/etc/passwd",
        "stelo://app/proc/self/environ",
        "stelo://app/assets/../../index.html",
      ];
      (async () => {
        const out = {};
        for (const address of addresses) {
          try {
            const response = await fetch(address);
            const text = await response.text();
            out[address] = { status: response.status, leaked: text.includes("root:") || text.includes("PATH=") };
          } catch (e) {
            out[address] = { error: String(e) };
          }
        }
        done(out);
      })();
    `);
    const { "stelo://app/index.html": index, "stelo://app/assets/../../index.html": normalised, ...hostile } = results;
    expect(index.status).toBe(200);
    // The engine itself resolves dot segments before asking: this one is
    // the console's own entry document again.
    expect(normalised.status).toBe(200);
    for (const [address, result] of Object.entries(hostile)) {
      expect.soft(result, address).toEqual({ status: 404, leaked: false });
    }
  });

  it("delivers events through scripts where the page extension is not loaded", async () => {
    await app.quit();
    app = await harness.open(undefined, undefined, ["--no-page-extension"]);
    expect(webProcessMaps()).not.toContain("libstelo-page-extension.so");
    await app.driver.executeScript(COUNT_SCRIPTED);
    const result = await app.run<{ seen: { thread: number; seq: number; text: string }[]; timedOut?: boolean }>(
      COLLECT,
      "test-event",
      20_000,
      "__test_emit",
      { count: 10_000, threads: 2 },
    );
    expect(result.timedOut).toBeUndefined();
    const next = [0, 0];
    for (const e of result.seen) expect(e.seq).toBe(next[e.thread]++);
    expect(next).toEqual([10_000, 10_000]);
    expect(result.seen[0].text).toBe('$GPHDT,274.1,T*0B\r\n"</script>\u0000\u2028\ufffd');
    expect(await app.driver.executeScript("return window.__scriptedBatches")).toBeGreaterThan(0);
    await app.quit();
    app = await harness.open();
  });

  it("keeps localStorage across a restart", async () => {
    await app.driver.executeScript(`localStorage.setItem("stelo.lang", "fr")`);
    await app.quit();
    app = await harness.open();
    expect(await app.driver.executeScript(`return localStorage.getItem("stelo.lang")`)).toBe("fr");
  });
});
