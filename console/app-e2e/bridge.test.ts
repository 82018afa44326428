import { afterAll, beforeAll, describe, expect, it } from "vitest";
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
    // The payload text reached the page unchanged, quotes and markup included.
    expect(result.seen[0].text).toBe('$GPHDT,274.1,T*0B\r\n"</script>');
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
    const result = await app.run<{ seen: { seq: number }[]; timedOut?: boolean }>(
      COLLECT,
      "held-event",
      2000,
      "__test_echo",
      {},
    );
    expect(result.timedOut).toBeUndefined();
    expect(result.seen.map((e) => e.seq)).toEqual([...Array(2000).keys()]);
  });

  it("refuses to navigate away from the console", async () => {
    await app.driver.executeScript(`location.href = "https://example.invalid/";`);
    await new Promise((r) => setTimeout(r, 500));
    expect(await app.driver.getCurrentUrl()).toBe("stelo://app/index.html");
  });

  it("keeps localStorage across a restart", async () => {
    await app.driver.executeScript(`localStorage.setItem("stelo.lang", "fr")`);
    await app.quit();
    app = await harness.open();
    expect(await app.driver.executeScript(`return localStorage.getItem("stelo.lang")`)).toBe("fr");
  });
});
