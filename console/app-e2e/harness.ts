// Drives the real application (the test build of the host, with its web
// view) through WebKitGTK's WebDriver, under a private X server.

import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import {
  chownSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readlinkSync,
  rmSync,
  openSync,
  closeSync,
  readFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { Builder, type WebDriver } from "selenium-webdriver";
import type { CommandArgsParam, CommandResult, HostCommand } from "../logic/hostCommands";

export const APP_BINARY = resolve(process.env.STELO_APP_BINARY ?? join(__dirname, "../../build/corvel-stelo-test"));
const BROWSER_NAME = "corvel-stelo";
const DRIVER_LOG_LINES = 40;

function freePort(): Promise<number> {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => ok(port));
    });
  });
}

function delay(ms: number) {
  return new Promise((r) => setTimeout(r, ms));
}

async function withTimeout<T>(what: string, ms: number, promise: Promise<T>): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const timeout = new Promise<never>((_, fail) => {
    timer = setTimeout(() => fail(new Error(`${what}: no answer within ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

/** A private X server, unless the environment already names one. */
async function startDisplay(): Promise<{ display: string; process?: ChildProcess }> {
  if (process.env.STELO_E2E_DISPLAY) return { display: process.env.STELO_E2E_DISPLAY };
  const dir = mkdtempSync(join(tmpdir(), "stelo-xvfb-"));
  const file = join(dir, "display");
  const fd = openSync(file, "w");
  // -noreset: by default the server starts over when its last client
  // leaves, and a program connecting meanwhile (the next one of a test that
  // starts the program again) waited for its display for ever, its request
  // unread while the server slept.
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "ignore", fd],
  });
  closeSync(fd);
  for (let i = 0; i < 100; i++) {
    const text = readFileSync(file, "utf8").trim();
    if (text) return { display: `:${text}`, process: xvfb };
    await delay(50);
  }
  xvfb.kill();
  throw new Error("Xvfb did not start");
}

export interface AppSession {
  driver: WebDriver;
  /** Runs an async function in the page; `done` is the last argument. */
  run<T>(script: string, ...args: unknown[]): Promise<T>;
  quit(): Promise<void>;
}

/** A user account to run the program as (the harness itself runs as root). */
export interface RunAs {
  uid: number;
  gid: number;
}

export class Harness {
  private display?: { display: string; process?: ChildProcess };
  private driverProcess?: ChildProcess;
  private port = 0;
  readonly home = mkdtempSync(join(tmpdir(), "stelo-home-"));
  private sessions = new Set<AppSession>();
  private driverLog: string[] = [];

  /** `user`: WebDriver and the program run under this account. */
  constructor(private readonly user?: RunAs) {}

  async start(env: Record<string, string> = {}): Promise<void> {
    this.display = await startDisplay();
    this.port = await freePort();
    if (this.user) {
      for (const dir of ["", "data", "cache", "config"]) {
        mkdirSync(join(this.home, dir), { recursive: true });
        chownSync(join(this.home, dir), this.user.uid, this.user.gid);
      }
    }
    this.driverProcess = spawn("WebKitWebDriver", [`--port=${this.port}`, "--host=local"], {
      stdio: ["ignore", "ignore", "pipe"],
      ...(this.user ? { uid: this.user.uid, gid: this.user.gid } : {}),
      env: {
        ...process.env,
        ...(this.user ? { HOME: this.home } : {}),
        DISPLAY: this.display.display,
        XDG_DATA_HOME: join(this.home, "data"),
        XDG_CACHE_HOME: join(this.home, "cache"),
        XDG_CONFIG_HOME: join(this.home, "config"),
        ...env,
      },
    });
    // What WebDriver and the programs it starts print: the last lines go
    // into the failure when a start gets no answer.
    this.driverProcess.stderr?.on("data", (chunk: Buffer) => {
      if (process.env.STELO_E2E_VERBOSE) process.stderr.write(chunk);
      this.driverLog.push(
        ...chunk
          .toString("utf8")
          .split("\n")
          .filter((line) => line !== ""),
      );
      this.driverLog.splice(0, Math.max(0, this.driverLog.length - DRIVER_LOG_LINES));
    });
    for (let i = 0; i < 100; i++) {
      try {
        const res = await fetch(`http://127.0.0.1:${this.port}/status`);
        if (res.ok) return;
      } catch {
        /* not listening yet */
      }
      await delay(50);
    }
    throw new Error("WebKitWebDriver did not start");
  }

  /** Starts the application and waits for its console to load. */
  async open(binary = APP_BINARY, startLimitMs = 30_000, args: string[] = []): Promise<AppSession> {
    const capabilities = {
      browserName: BROWSER_NAME,
      "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
    };
    const driver = await withTimeout(
      "starting the application",
      startLimitMs,
      new Builder().usingServer(`http://127.0.0.1:${this.port}`).withCapabilities(capabilities).build(),
    ).catch((error: Error) => {
      throw new Error(`${error.message}\n${this.startDiagnosis()}`);
    });
    await driver.manage().setTimeouts({ script: 60_000 });
    const session: AppSession = {
      driver,
      run: <T>(script: string, ...args: unknown[]) => driver.executeAsyncScript<T>(script, ...args),
      quit: async () => {
        this.sessions.delete(session);
        let pid: number | undefined;
        try {
          pid = this.appPid();
        } catch {
          pid = undefined;
        }
        await withTimeout("ending the session", 15_000, driver.quit()).catch(() => undefined);
        // The program lets the page write what it holds back before it ends
        // (up to half a second): a test that starts it again must not meet
        // the one still closing, which holds the port.
        if (pid !== undefined) await waitForExit(pid, 5_000);
      },
    };
    this.sessions.add(session);
    await waitFor(session, "document.readyState === 'complete' && !!window.__steloDebug");
    return session;
  }

  /** WebDriver's children (state, where each thread waits) and its last lines. */
  private startDiagnosis(): string {
    const driver = this.driverProcess?.pid;
    const lines = [`WebDriver (pid ${driver}) has these children:`];
    for (const entry of readdirSync("/proc")) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        if (Number(fields[1]) !== driver) continue;
        const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
        const waits = readdirSync(`/proc/${entry}/task`).map((task) => {
          try {
            return readFileSync(`/proc/${entry}/task/${task}/wchan`, "utf8") || "running";
          } catch {
            return "?";
          }
        });
        lines.push(`  ${entry} ${name} state ${fields[0]}, threads waiting in: ${waits.join(" ")}`);
        lines.push(`    open: ${openFiles(entry).join(", ")}`, ...threadStacks(entry).map((line) => `    ${line}`));
      } catch {
        /* gone meanwhile */
      }
    }
    // The X server every program of this harness opens its window on.
    const xvfb = this.display?.process?.pid;
    if (xvfb !== undefined) {
      lines.push(
        `Xvfb (pid ${xvfb}), open: ${openFiles(String(xvfb)).join(", ")}`,
        ...threadStacks(String(xvfb)).map((line) => `    ${line}`),
        "  its connections, and who holds the other end:",
        ...connectionsOf(xvfb).map((line) => `    ${line}`),
      );
    }
    lines.push(`WebDriver's last ${this.driverLog.length} lines:`, ...this.driverLog.map((line) => `  ${line}`));
    return lines.join("\n");
  }

  /** The X display the program shows its window on. */
  get displayName(): string | undefined {
    return this.display?.display;
  }

  /** The pid of the running program (WebDriver's child, not a zombie). */
  appPid(): number {
    const driver = this.driverProcess?.pid;
    if (!driver) throw new Error("the harness has no WebDriver process");
    for (const entry of readdirSync("/proc")) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        // fields[0] is the state, fields[1] the parent's pid.
        if (Number(fields[1]) === driver && fields[0] !== "Z") return Number(entry);
      } catch {
        /* gone meanwhile */
      }
    }
    throw new Error("no application process under WebKitWebDriver");
  }

  async stop(): Promise<void> {
    for (const session of [...this.sessions]) await session.quit();
    this.driverProcess?.kill();
    this.display?.process?.kill();
    // The web process may still be writing its cache as it ends: try a
    // while, then leave the throwaway folder to the system's temp clean-up
    // rather than fail a test that passed.
    for (let attempt = 0; ; attempt++) {
      try {
        rmSync(this.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
        break;
      } catch (error) {
        if (attempt === 5) {
          console.warn(`left ${this.home} behind: ${error}`);
          break;
        }
        await delay(500);
      }
    }
  }
}

/** What a host command gave the page: its value, or its failure text. */
export type Invoked<C extends HostCommand> = { value: CommandResult<C> } | { error: string };

/** Runs a host command through the console's own bridge in the page. */
export function invokeInPage<C extends HostCommand>(session: AppSession, command: C, ...args: CommandArgsParam<C>): Promise<Invoked<C>> {
  return session.run<Invoked<C>>(
    `const [command, args, done] = arguments;
     window.__steloDebug.invoke(command, args).then((value) => done({ value }), (e) => done({ error: String(e) }));`,
    command,
    args[0] ?? {},
  );
}

/** Polls a page expression until it is true. */
export async function waitFor(session: AppSession, expression: string, timeoutMs = 15_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const ok = await session.driver.executeScript<boolean>(`try { return !!(${expression}); } catch { return false; }`);
    if (ok) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${expression}`);
    await delay(50);
  }
}

/** Waits until process `pid` has ended (or is a zombie), at most `limitMs`. */
async function waitForExit(pid: number, limitMs: number): Promise<void> {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      if (stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z")) return;
    } catch {
      return;
    }
    await delay(50);
  }
}

/** What a process has open, sockets by the path they are bound or connected to. */
function openFiles(pid: string): string[] {
  let unixPaths = new Map<string, string>();
  try {
    // Inode to path of every local socket that has one (a connected client's
    // own end has none; its peer, the server's, is listed with the path).
    unixPaths = new Map(
      readFileSync("/proc/net/unix", "utf8")
        .split("\n")
        .slice(1)
        .map((row) => row.trim().split(/\s+/))
        .filter((cols) => cols.length >= 8)
        .map((cols) => [cols[6], cols[7]] as [string, string]),
    );
  } catch {
    /* no procfs view of the sockets */
  }
  try {
    return readdirSync(`/proc/${pid}/fd`).map((fd) => {
      try {
        const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
        const inode = /^socket:\[(\d+)\]$/.exec(target)?.[1];
        return `${fd}=${inode !== undefined ? `socket ${unixPaths.get(inode) ?? inode}` : target}`;
      } catch {
        return `${fd}=?`;
      }
    });
  } catch {
    return ["?"];
  }
}

/** Where each thread of a stalled process is, when a debugger is at hand. */
function threadStacks(pid: string): string[] {
  if (!existsSync("/usr/bin/gdb")) return [];
  try {
    const out = execFileSync("/usr/bin/gdb", ["-p", pid, "-batch", "-nx", "-ex", "thread apply all bt 15"], {
      encoding: "utf8",
      timeout: 30_000,
      stdio: ["ignore", "pipe", "ignore"],
    });
    return out.split("\n").filter((line) => /^(Thread|#)/.test(line));
  } catch (error) {
    return [`no stacks: ${(error as Error).message.split("\n")[0]}`];
  }
}

/** Who holds the other end of each local socket a process has (from ss). */
function connectionsOf(pid: number): string[] {
  try {
    const out = execFileSync("ss", ["-xpn"], { encoding: "utf8", timeout: 10_000, stdio: ["ignore", "pipe", "ignore"] });
    const rows = out
      .split("\n")
      .slice(1)
      .map((row) => row.trim().split(/\s+/));
    // Columns: kind, state, queues, own address, own inode, peer address, peer inode, holders.
    const peers = new Set(rows.filter((cols) => cols.some((c) => c.includes(`pid=${pid},`))).map((cols) => cols[7]));
    return rows.filter((cols) => peers.has(cols[5]) && cols[5] !== "0").map((cols) => cols.join(" "));
  } catch (error) {
    return [`no connections: ${(error as Error).message.split("\n")[0]}`];
  }
}
